// The far side of voxbell-relay (`voxbell-relay --serve`), on the machine where the agents run:
// it reads the inbox and the message files there as the app would, tells the near side each
// prompt and each withdrawal, and writes the answers that come back as the app would: only the
// response file of a prompt it delivered and still holds, named by its own record of the prompt.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "relay/protocol.h"

namespace voxbell::relay {

// Where the far side reads and writes: the inbox of this machine's hooks, their scratch
// directory, and a folder of its own inside it (the prompts it holds, which server runs).
struct FarPlaces {
  std::string inbox;
  std::string scratchDir;
  std::string ownDir;  // scratchDir + "/relay-serve"
};

[[nodiscard]] FarPlaces farPlaces();

class FarSide {
 public:
  // `send` queues a line for the near side.
  FarSide(FarPlaces places, std::function<void(std::string)> send);

  // After the hellos: the prompts held by an earlier server whose hooks still wait, then what
  // the inbox holds, then "synced".
  void start();

  // Takes the inbox's new records, oldest first, each removed once taken.
  void readInbox();

  // A line of the near side (its hello is the caller's).
  void take(const Message& message);

  // Drops the prompts whose hooks have ended (each withdrawn on the near side).
  void dropEndedHooks();

  // Writes the answers that could not be written when they came.
  void deliverKept();

  [[nodiscard]] size_t held() const { return held_.size(); }

 private:
  struct Held {
    std::string session, key, token;
    std::string record;  // the inbox record, as the hook wrote it
    int hookPid = 0;
    std::string answer;        // the near side's, once it came
    bool undelivered = false;  // its response file could not be written yet
  };

  void takeRecord(const std::string& text, const std::string& token);
  void takeUpdate(const std::string& text, const std::string& token);
  void takeAnswer(const Message& message);
  bool deliver(Held& h);
  void drop(const std::string& token);
  void save() const;
  void restore();

  FarPlaces places_;
  std::function<void(std::string)> send_;
  std::map<std::string, Held> held_;  // by token
  std::set<std::string> seen_;        // inbox names taken (removed, but a removal may fail)
  bool restoring_ = false;            // saved once, when all are back
};

// Makes this the one server of this machine's user for the near relay `near`. An earlier server
// of the same near relay still running (its link broken, which its side may not have noticed
// yet) is asked to end and waited for; one of another near relay is left alone, and this one is
// refused: false, with `first` naming that relay. Also false when the folder of its own cannot
// be written.
[[nodiscard]] bool claimServing(const FarPlaces& places, const Identity& near, std::string* first);

// True while this process is the one recorded as the server.
[[nodiscard]] bool stillServing(const FarPlaces& places);

}  // namespace voxbell::relay
