// The worker thread: the listener on port 8888, the policy responder, the
// receive loop and the field extraction, feeding ProcessComment.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "relay/chat_framing.h"
#include "relay/user_tally.h"

namespace tolvesk {

struct AppState;
class MainWindowOps;
class SpeechClient;

constexpr std::uint16_t kRelayPort = 8888;

class RelayThread {
 public:
  // The chat page runs in a browser on this machine, so the listener binds
  // the loopback address only. Tests pass port 0 for a free port.
  RelayThread(AppState& app, MainWindowOps& window, SpeechClient& speech,
              std::string listenAddress = "127.0.0.1", std::uint16_t port = kRelayPort);
  ~RelayThread();
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  // Starts the thread at below-normal priority. The thread runs the start-up
  // (a fatal socket error goes to MainWindowOps::FatalError), then accepts
  // one client at a time for ever.
  void Start();

  // Blocks until the listener is bound (its port) or start-up failed (0).
  std::uint16_t WaitListening();

  // Wakes the thread out of any socket wait and joins it. Not part of the
  // program's own shut-down (the process ends around the thread); tests use it.
  void Stop();

  UserTally& tally() { return tally_; }

 private:
  void Run();
  bool OpenListener();  // false after a fatal start-up error
  void ServeClient();   // one connection, until it ends
  // True when the connection is to close (policy sent).
  bool HandleMessage(const ChatMessage& message);
  void EndConnection(const std::u16string& notice);  // receive error or peer close
  void SetStatus(const std::u16string& text);        // statusText, then show status
  void SpeakNotice(const std::u16string& text);      // systemCommand + text
  void Fatal(const std::u16string& text);
  void CloseListener();
  void CloseClient();
  void ReportListening(std::uint16_t port);

  AppState& app_;
  MainWindowOps& window_;
  SpeechClient& speech_;
  std::string address_;
  std::uint16_t port_;
  UserTally tally_;
  std::thread thread_;

  std::mutex socketsMutex_;  // guards the two handles against Stop
  Socket listener_;
  Socket client_;
  std::atomic<bool> stopping_{false};

  // The thread's own state: it lasts as long as the thread.
  bool policySent_ = false;   // the next connection gets no spoken notice
  std::int32_t lastTime_ = 0; // time of the latest message that carried one
  std::u16string userName_;   // the user name of the current message
  ChatFraming framing_;
  std::vector<ChatMessage> messages_;

  std::mutex listenMutex_;
  std::condition_variable listenCv_;
  bool listenDone_ = false;
  std::uint16_t boundPort_ = 0;
};

}  // namespace tolvesk
