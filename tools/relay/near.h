// The near side of voxbell-relay, on the machine where the app runs: it puts each prompt of the
// far side up in the app as a hook would (its own message and response files, named by the
// prompt's token, in a folder of its own inside the scratch directory; update and dismiss records
// in the inbox) and sends the app's answers back.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/response_file.h"
#include "relay/protocol.h"

namespace voxbell::relay {

class NearSide {
 public:
  // `name` names the far machine in every prompt; `dir` is the relay's own folder; `send`
  // queues a line for the far side.
  NearSide(std::string name, std::string dir, std::function<void(std::string)> send);

  // The far side said hello: every prompt held must now be confirmed by being sent again.
  void linkUp();
  // The link is gone: answers found meanwhile wait for the far side to send their prompt again.
  void linkDown();

  // A line of the far side (its hello is the caller's).
  void take(const Message& message);

  // Looks at the response files of the prompts shown (those in `whole` were told complete and
  // are read at once; others once settled: bridge::lookAtResponse). Returns the nanoseconds after
  // which a file seen changing should be looked at again, or -1.
  long long checkAnswers(const std::vector<std::string>& whole = {});

  // Removes the files of prompts no longer held (a late answer among them is dropped).
  void removeStrays();

  // Withdraws every prompt shown and removes its files (the relay ends).
  void withdrawAll();

  [[nodiscard]] size_t held() const { return held_.size(); }

  // What the prompt's "project" shows: the far project and the machine.
  [[nodiscard]] static std::string onMachine(const std::string& project, const std::string& name);

 private:
  struct Held {
    PromptLine prompt;  // its message is in its file, not held here
    std::string messageFile, responseFile;
    bool confirmed = true;  // sent (again) by the far side since its hello
    bool answered = false;  // the answer is taken; it goes when the link is up and confirmed
    bool pending = false;   // to be put up (again) once the record budget allows
    std::string answer;
    bridge::ResponseSettling settling;  // its response file as last looked at
  };

  void takePrompt(PromptLine prompt);
  void takeAnswered(const Message& m);
  void takeWithdraw(const Message& m);
  void takeSynced();
  // The session id the app sees for a far session: "relay:" + the relay's name + ":" + the far
  // id. A local agent's session id (a UUID) has no colon, so the two never meet; the relay's
  // name keeps two far machines apart.
  [[nodiscard]] std::string appSession(const std::string& session) const;
  void refill();
  bool spendRecord();
  void showPending();
  void show(Held& h);
  void sendAnswer(const Held& h);
  void forget(const std::string& token);
  void withdrawSession(const std::string& session);
  bool takeAnswer(Held& h, bool whole, long long& lookAgain);
  void say(const std::string& message) const;

  std::string name_;
  std::string dir_;
  std::function<void(std::string)> send_;
  std::map<std::string, Held> held_;  // by token
  bool connected_ = false;
  double records_ = kRecordBurst;  // records that may be written now
  long long refilled_ = 0;         // when records_ was last topped up
};

}  // namespace voxbell::relay
