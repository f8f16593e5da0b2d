// What the channel reader puts on the wire through the build's own network
// host, against the FC2 LIVE stand-in: both grant requests (heads and
// forms), the control socket's handshake, a heartbeat, the reconnection
// after 4500 and the close frame of Stop. Printed with what changes from
// run to run (the stand-in's port, the tokens it hands out, the socket's
// key) put in words, so two runs, or two builds of the host, compare with
// diff: run it from a build before a change of a host and from one after
// (under Wine for the Windows host) and compare the two outputs.
#include <cstdio>
#include <string>
#include <vector>

#include "channel/channel_reader.h"
#include "platform/web_client.h"
#include "tests/support/fc2_stand_in.h"

namespace {

using namespace tolvesk;

struct QuietSink : ChannelSink {
  void OnStatus(const std::u16string&) override {}
  void OnNotice(const std::u16string&) override {}
  void OnComment(const ChannelComment&) override {}
};

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The Sec-WebSocket-Key line's value is random by the protocol.
void HideKey(std::string& head) {
  const std::string name = "Sec-WebSocket-Key: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return;
  const std::size_t end = head.find("\r\n", at);
  head.replace(at + name.size(), end - at - name.size(), "<key>");
}

void Print(std::string text) {
  ReplaceAll(text, "\r\n", "\\r\\n\n");
  std::fputs(text.c_str(), stdout);
  std::fputs("\n", stdout);
}

}  // namespace

int main() {
  Fc2StandIn standIn;
  standIn.SetLive(true);
  const std::string initial =
      "{\"name\":\"initial_connect\",\"arguments\":{\"publish\":1,\"subpublish\":0,"
      "\"server_time\":1790000000000,\"publish_method\":\"web\"}}";
  const std::string joined = "{\"name\":\"connect_complete\",\"arguments\":{}}";
  standIn.AddSession({SendText(initial), SendText(joined), WaitForHeartbeat(1, 40000), CloseWith(4500)});
  standIn.AddSession({SendText(initial), SendText(joined), WaitForClientClose(60000)});

  std::unique_ptr<NetworkHost> host = CreateNetworkHost();
  QuietSink sink;
  ChannelReader reader(*host, sink, standIn.Site());
  reader.Start(standIn.channelId());
  const bool second = RunNetworkEventsUntil(
      [&] {
        const std::vector<SeenSocket> sockets = standIn.sockets();
        return sockets.size() == 2 && !sockets[1].head.empty();
      },
      60000);
  RunNetworkEventsUntil([] { return false; }, 300);
  reader.Stop();
  standIn.WaitForSocketEnded(1);
  RunNetworkEventsUntil([] { return false; }, 300);

  const std::string port = std::to_string(standIn.port());
  std::vector<std::pair<std::string, std::string>> secrets;
  for (std::size_t i = 0; i < standIn.grants().size(); ++i) {
    const GrantAnswer grant = standIn.grants()[i];
    secrets.push_back({grant.controlToken, "<token " + std::to_string(i) + ">"});
    secrets.push_back({grant.orzRaw, "<orz " + std::to_string(i) + ">"});
  }
  const auto hide = [&](std::string text) {
    for (const auto& [secret, name] : secrets) ReplaceAll(text, secret, name);
    ReplaceAll(text, "127.0.0.1:" + port, "127.0.0.1:<port>");
    return text;
  };
  std::printf("reached the second socket: %s\n", second ? "yes" : "no");
  for (const SeenHttpRequest& request : standIn.requests()) {
    std::puts("--- request");
    Print(hide(request.head));
    Print(hide(request.body));
  }
  for (const SeenSocket& socket : standIn.sockets()) {
    std::puts("--- socket");
    std::string head = socket.head;
    HideKey(head);
    Print(hide(head));
    for (const std::string& text : socket.texts) Print("text " + hide(text));
    std::printf("client's close frame: %d\n", socket.clientCloseCode);
  }
  for (const std::string& problem : standIn.problems()) std::printf("problem: %s\n", problem.c_str());
  standIn.Stop();
  return second ? 0 : 1;
}
