#include "app/channel_check.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "channel/channel_reader.h"
#include "platform/text.h"
#include "settings/channel_file.h"

namespace tolvesk {
namespace {

// "2026-09-27 12:34:56 UTC": a report is read elsewhere, so no local time.
std::string UtcTime(std::int32_t seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
#ifdef _WIN32
  if (gmtime_s(&tm, &t) != 0) return std::to_string(seconds);
#else
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Text from the service stays on one line of the report.
std::string OneLine(const std::u16string& text) {
  std::string utf8 = Utf16ToUtf8(text);
  for (char& c : utf8) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return utf8;
}

// A report line as plain text: the terminal that shows it would take a
// control character (C0, DEL, or C1 in UTF-8) from a chat user or from
// the service as its own command (clearing the screen, setting its title
// or clipboard). Each becomes a space, the line's other bytes stay.
std::string PlainLine(std::string line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) {
      out.push_back(' ');
    } else if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(line[i]);
    }
  }
  return out;
}

class CheckSink : public ChannelSink {
 public:
  CheckSink(NetworkHost& host, std::string& report) : host_(host), report_(report), start_(host.NowMs()) {}

  void OnStatus(const std::u16string& text) override {
    Line("status: " + OneLine(text));
    // The reader says so when the service has let it in (connect_complete);
    // nothing else, comments sent before it included, counts as joined.
    if (text.ends_with(u" に接続しました。")) joined = true;
    // The reader's waiting states (not live, ended, a channel it cannot
    // read, no such channel) all end in "…ごとに確認します。": it checks
    // again only much later, so the report is complete.
    if (text.find(u"ごとに確認します") != std::u16string::npos) settled = true;
  }
  void OnNotice(const std::u16string& text) override {
    Line("spoken notice: " + OneLine(text));
    if (text == u"接続を終了しました。") settled = true;
  }
  void OnComment(const ChannelComment& comment) override {
    ++comments;
    Line("comment " + std::to_string(comments) + ": " + UtcTime(comment.time) + "  " + OneLine(comment.user) + ": " +
         OneLine(comment.text));
  }
  void OnTrace(const std::string& line) override { Line(line); }

  bool joined = false;
  bool settled = false;  // nothing more will come for a long while
  int comments = 0;

 private:
  void Line(const std::string& text) {
    const std::int64_t ms = host_.NowMs() - start_;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%3lld.%03lld s] ", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    report_ += stamp;
    report_ += PlainLine(text);
    report_ += '\n';
  }

  NetworkHost& host_;
  std::string& report_;
  std::int64_t start_;
};

}  // namespace

ChannelCheckResult RunChannelCheck(NetworkHost& host, const std::string& site, const std::u16string& typed,
                                   ChannelCheckLimits limits) {
  ChannelCheckResult result;
  const std::string id = ChannelIdOf(typed);
  if (id.empty()) {
    result.exitCode = 2;
    result.report = "'" + OneLine(typed) +
                    "' names no FC2 LIVE channel: give the channel's page address "
                    "(https://live.fc2.com/<number>/) or its number.\n";
    return result;
  }
  std::string& report = result.report;
  report += "Tolvesk channel check: channel " + id + " at " + site + ", for " + std::to_string(limits.seconds) +
            " s or the first " + std::to_string(limits.comments) + " comments.\n";
  CheckSink sink(host, report);
  {
    ChannelReader reader(host, sink, site);
    reader.Start(id);
    RunNetworkEventsUntil([&] { return sink.comments >= limits.comments || sink.settled; }, limits.seconds * 1000);
    reader.Stop();
    // The close frame has its moment on the wire before the process ends.
    const std::int64_t stopped = host.NowMs();
    RunNetworkEventsUntil([&] { return host.NowMs() - stopped >= 300; }, 300);
  }
  report += sink.joined ? "Joined the channel's chat; " : "Never joined the channel's chat; ";
  report += std::to_string(sink.comments) + (sink.comments == 1 ? " comment" : " comments") + " seen.\n";
  result.exitCode = sink.joined ? 0 : 1;
  return result;
}

}  // namespace tolvesk
