#include "app/relay_channel_sink.h"

#include "relay/relay_thread.h"

namespace tolvesk {
namespace {

class RelayChannelSink : public ChannelSink {
 public:
  explicit RelayChannelSink(RelayThread& relay) : relay_(relay) {}

  void OnStatus(const std::u16string& text) override {
    relay_.PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kStatus, {}, text, 0, false, false});
  }
  void OnNotice(const std::u16string& text) override {
    relay_.PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kNotice, {}, text, 0, false, false});
  }
  void OnComment(const ChannelComment& comment) override {
    relay_.PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kComment, comment.user, comment.text, comment.time,
                                         comment.firstSinceStart, comment.owner});
  }

 private:
  RelayThread& relay_;
};

}  // namespace

std::unique_ptr<ChannelSink> MakeRelayChannelSink(RelayThread& relay) {
  return std::make_unique<RelayChannelSink>(relay);
}

}  // namespace tolvesk
