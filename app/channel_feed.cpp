#include "app/channel_feed.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "network/url.h"
#include "settings/channel_file.h"

namespace tolvesk {

std::string Fc2SiteFrom(const char* variableValue) {
  if (variableValue == nullptr) return kFc2Site;
  std::string_view site = variableValue;
  if (!site.empty() && site.back() == '/') site.remove_suffix(1);
  // A site and nothing more: the two requests' paths are the program's own.
  const std::optional<WebAddress> address = ParseWebAddress(site);
  if (!address || (address->scheme != "http" && address->scheme != "https") || address->hasPath) return kFc2Site;
  return std::string(site);
}

std::string Fc2SiteOfEnvironment() { return Fc2SiteFrom(std::getenv(kFc2SiteVariable)); }

ChannelFeed::ChannelFeed(ChannelSink& sink, std::string site, HostFactory makeHost)
    : sink_(sink), site_(std::move(site)), makeHost_(std::move(makeHost)) {}

ChannelFeed::~ChannelFeed() { Stop(); }

void ChannelFeed::Read(const std::u16string& typed) {
  const std::string id = ChannelIdOf(typed);
  if (id == channelId_) return;
  // The old channel stops first: nothing of it reaches the sink after this.
  Stop();
  channelId_ = id;
  if (id.empty()) {
    sink_.OnStatus(kChannelNotReadText);
    return;
  }
  if (host_ == nullptr) host_ = makeHost_();
  if (reader_ == nullptr) reader_ = std::make_unique<ChannelReader>(*host_, sink_, site_);
  closing_ = false;
  reader_->Start(id);
}

void ChannelFeed::Stop() {
  if (reader_ == nullptr) return;
  if (!channelId_.empty()) closing_ = true;
  reader_->Stop();
  channelId_.clear();
}

void ChannelFeed::LetCloseGoOut(int timeoutMs) {
  if (!closing_ || host_ == nullptr) return;
  closing_ = false;
  // The reader gives no word when its close frame has left: the host's
  // events run for a moment so that the frame it queued is written and
  // the peer's answer can come, never longer than `timeoutMs`.
  const std::int64_t start = host_->NowMs();
  const int wait = timeoutMs < 300 ? timeoutMs : 300;
  RunNetworkEventsUntil([&] { return host_->NowMs() - start >= wait; }, wait);
}

}  // namespace tolvesk
