#include "app/relay_channel_sink.h"

#include "relay/relay_thread.h"

namespace tolvesk {
namespace {

class RelayChannelSink : public ChannelSink {
 public:
  RelayChannelSink(RelayThread& relay, MainWindowOps& window) : relay_(relay), window_(window) {}

  void OnStatus(const std::u16string& text) override {
    relay_.PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kStatus, {}, text});
  }
  void OnNotice(const std::u16string& text) override {
    relay_.PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kNotice, {}, text});
  }
  void OnComment(const ChannelComment& comment) override {
    // The reader calls on the user-interface thread: the comment is listed
    // here, and only its speech goes to the relay thread.
    relay_.TakeChannelComment(ChannelEvent{ChannelEvent::Kind::kComment, comment.user, comment.text, comment.time,
                                           comment.firstSinceStart, comment.owner},
                              window_);
  }

 private:
  RelayThread& relay_;
  MainWindowOps& window_;
};

}  // namespace

std::unique_ptr<ChannelSink> MakeRelayChannelSink(RelayThread& relay, MainWindowOps& window) {
  return std::make_unique<RelayChannelSink>(relay, window);
}

}  // namespace tolvesk
