#include "context/transcript_scan.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "context/lines.h"
#include "context/plan_slug.h"
#include "context/reply.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::context {

using nlohmann::json;

namespace {

// What must be as it was for the memo to hold: the first and the last bytes of what it describes,
// and samples spread evenly between them.
constexpr uint64_t kEndBytes = 4096;
constexpr uint64_t kSamples = 16;
constexpr uint64_t kSampleBytes = 256;
// A memo larger than this (a reply of megabytes) is not read back.
constexpr size_t kMemoLimit = size_t{16} << 20;

struct Memo {
  platform::FileStamp stamp;  // the transcript as it was scanned; its size is where it ends
  uint64_t fingerprint = 0;
  TranscriptFacts facts;
};

// FNV-1a of the bytes [0, end) as sampled: what a rewrite of them would most likely change.
std::optional<uint64_t> fingerprintBefore(const platform::File& file, uint64_t end) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges{{0, std::min(end, kEndBytes)}};
  for (uint64_t i = 1; i <= kSamples; ++i) {
    uint64_t at = end / (kSamples + 1) * i;
    ranges.emplace_back(at, std::min(end, at + kSampleBytes));
  }
  ranges.emplace_back(end > kEndBytes ? end - kEndBytes : 0, end);
  uint64_t hash = 1469598103934665603ULL;
  for (auto [start, stop] : ranges) {
    auto bytes = file.readAt(start, static_cast<size_t>(stop - start));
    if (!bytes || bytes->size() != stop - start) return std::nullopt;
    for (char c : *bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

json optionalText(const std::optional<std::string>& s) { return s ? json(*s) : json(); }

std::optional<std::string> textOf(const json& memo, const char* key) {
  auto it = memo.find(key);
  if (it == memo.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Where the session's memo lives: a name in the scratch directory held for the run.
struct MemoPlace {
  const platform::Directory* dir = nullptr;
  std::string name;
};

std::optional<Memo> readMemo(const MemoPlace& place) {
  if (place.dir == nullptr) return std::nullopt;
  json doc = json::parse(place.dir->readFile(place.name, nullptr, kMemoLimit).value_or(""), nullptr,
                         false);
  if (!doc.is_object()) return std::nullopt;
  Memo m;
  try {
    m.stamp = {doc.at("device").get<uint64_t>(), doc.at("inode").get<uint64_t>(),
               doc.at("size").get<uint64_t>(), doc.at("modifiedNs").get<long long>()};
    m.fingerprint = doc.at("fingerprint").get<uint64_t>();
  } catch (...) {
    return std::nullopt;
  }
  m.facts = {textOf(doc, "reply"),
             textOf(doc, "slug"),
             {textOf(doc, "customTitle"), textOf(doc, "aiTitle")}};
  return m;
}

void writeMemo(const MemoPlace& place, const Memo& m) {
  if (place.dir == nullptr) return;
  json doc = {{"device", m.stamp.device},
              {"inode", m.stamp.inode},
              {"size", m.stamp.size},
              {"modifiedNs", m.stamp.modifiedNs},
              {"fingerprint", m.fingerprint},
              {"reply", optionalText(m.facts.reply)},
              {"slug", optionalText(m.facts.slug)},
              {"customTitle", optionalText(m.facts.titles.customTitle)},
              {"aiTitle", optionalText(m.facts.titles.aiTitle)}};
  std::ignore = place.dir->writeFileAtomic(
      place.name, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

// True when the memo still describes the start of the file as it is now.
bool memoHolds(const Memo& m, const platform::File& file, const platform::FileStamp& now) {
  if (m.stamp.device != now.device || m.stamp.inode != now.inode || now.size < m.stamp.size) {
    return false;  // another file, or cut shorter
  }
  if (now.size == m.stamp.size && now.modifiedNs != m.stamp.modifiedNs) return false;
  return fingerprintBefore(file, m.stamp.size) == m.fingerprint;
}

// What the bytes [from, end) of the file add to `known`; nullopt when they are not valid UTF-8.
// `clean` tells whether the pass ended between lines and outside a slug, where a later pass may
// start.
std::optional<TranscriptFacts> scanFrom(const platform::File& file, uint64_t from, uint64_t end,
                                        const TranscriptFacts& known, bool& clean) {
  PlanSlugScanner slug;
  TitleScanner titles;
  char lastByte = '\n';
  // The words both scanners look for, found in one search of each piece.
  static constexpr std::string_view kWords[] = {PlanSlugScanner::kKey, TitleScanner::kWords[0],
                                                TitleScanner::kWords[1]};
  std::vector<size_t> keys;
  auto visit = [&](std::string_view buffer, size_t fresh, uint64_t offset) {
    keys.clear();
    // Every word is six bytes long: one that straddles two pieces starts in the overlap.
    text::findEach(buffer, fresh >= 5 ? fresh - 5 : 0, kWords, [&](size_t at, size_t which) {
      if (which == 0) {
        keys.push_back(at);
      } else {
        titles.consider(buffer, at, which - 1, offset);
      }
    });
    slug.feed(buffer, fresh, offset, keys);
    if (buffer.size() > fresh) lastByte = buffer.back();
  };
  bool whole = forEachUtf8Piece(file, from, end, visit);
  if (!whole) return std::nullopt;
  clean = lastByte == '\n' && !slug.attemptStart();
  ReadRange read = [&file](uint64_t o, size_t n) { return file.readAt(o, n); };
  ReadRange appended = [&file, from](uint64_t o, size_t n) { return file.readAt(from + o, n); };
  TranscriptFacts facts = known;
  if (slug.last()) facts.slug = slug.last();
  TranscriptTitles found = titles.titles(end, read);
  if (found.customTitle) facts.titles.customTitle = found.customTitle;
  if (found.aiTitle) facts.titles.aiTitle = found.aiTitle;
  // The reply from the end backwards, in what was appended only: the known one stands otherwise.
  visitPiecesBackwards(end - from, appended, [&facts](std::string_view piece) {
    auto text = assistantTextOfPiece(piece);
    if (!text) return false;
    facts.reply = std::move(text);
    return true;
  });
  return facts;
}

}  // namespace

std::string transcriptMemoName(const std::string& sessionId) {
  return sessionId + "-transcript-memo";
}

namespace {

// The facts last found in this run, for the session's transcript as it was then: a turn's end
// looks at the transcript twice (the reply, then the title), the second look costs nothing.
struct LastScan {
  std::string sessionId;
  platform::FileStamp stamp;
  TranscriptFacts facts;
};

std::optional<LastScan>& lastScan() {
  static std::optional<LastScan> last;
  return last;
}

}  // namespace

std::optional<TranscriptFacts> scanTranscript(const std::string& path, const std::string& sessionId,
                                              const std::string& scratchDir) {
  platform::File file = platform::File::openForReading(path);
  auto stamp = file.isOpen() ? file.stamp() : std::nullopt;
  if (!stamp) return std::nullopt;
  std::optional<LastScan>& last = lastScan();
  if (!sessionId.empty() && last && last->sessionId == sessionId && last->stamp == *stamp) {
    return last->facts;
  }
  MemoPlace memoPlace;
  if (!sessionId.empty() && !scratchDir.empty() &&
      platform::isEntryName(transcriptMemoName(sessionId))) {
    memoPlace = {hook::scratchDirectory(scratchDir), transcriptMemoName(sessionId)};
  }
  std::optional<Memo> memo = readMemo(memoPlace);
  if (memo && !memoHolds(*memo, file, *stamp)) memo.reset();
  // A last line cut inside a character while it is written is not read until it is whole.
  platform::FileStamp scanned = *stamp;
  scanned.size = textEnd(file);
  uint64_t from = memo ? memo->stamp.size : 0;
  if (memo && from >= scanned.size) {
    if (!sessionId.empty()) last = LastScan{sessionId, *stamp, memo->facts};
    return memo->facts;
  }
  bool clean = false;
  auto facts = scanFrom(file, from, scanned.size, memo ? memo->facts : TranscriptFacts{}, clean);
  if (!facts) return std::nullopt;
  if (!sessionId.empty()) last = LastScan{sessionId, *stamp, *facts};
  if (clean) {
    if (auto fingerprint = fingerprintBefore(file, scanned.size)) {
      writeMemo(memoPlace, {scanned, *fingerprint, *facts});
    }
  }
  return facts;
}

}  // namespace voxbell::context
