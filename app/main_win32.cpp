// The program's entry on Windows: the common controls, then the application
// object. The process ends as soon as the main window has ended, without
// waiting for RelayThread; the window has saved what needed saving by then.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/channel_check.h"
#include "app/channel_feed.h"
#include "app/main_dialog.h"
#include "app/relay_app.h"
#include "platform/message_box.h"
#include "platform/web_client.h"
#include "resources/strings.h"
#include "state/app_state.h"

#include "platform/win32/win32_platform.h"
#include <commctrl.h>
#include <shellapi.h>

namespace {

// The folder of the running program.
std::filesystem::path ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// --check-channel <page or number>: the program has no console, so the
// report goes to tolvesk-check.txt beside it, and a box says where. Returns
// the exit code, or -1 when the command line asks for the window.
int AnswerCommandLine() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return -1;
  std::u16string typed;
  bool check = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring_view(argv[i]) == L"--check-channel") {
      check = true;
      typed = reinterpret_cast<const char16_t*>(argv[i + 1]);
      break;
    }
  }
  ::LocalFree(argv);
  if (!check) return -1;

  std::unique_ptr<tolvesk::NetworkHost> host = tolvesk::CreateNetworkHost();
  const tolvesk::ChannelCheckResult result =
      tolvesk::RunChannelCheck(*host, tolvesk::Fc2SiteOfEnvironment(), typed);
  const std::filesystem::path file = ProgramFolder() / tolvesk::kChannelCheckFileName;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << result.report;
  out.close();
  const std::u16string where = file.u16string();
  if (out) {
    tolvesk::ShowMessageBox(u"チャンネルの確認の結果を書き出しました:\n" + where, tolvesk::kProgramCaption);
  } else {
    tolvesk::ShowMessageBox(u"チャンネルの確認の結果を書き出せませんでした:\n" + where, tolvesk::kProgramCaption);
    return 1;
  }
  return result.exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The manifest asks for version 6 of the common controls; they draw the
  // buttons, edit fields and list in the look of the running Windows.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);

  if (const int answered = AnswerCommandLine(); answered >= 0) tolvesk::EndProcessNow(answered);

  auto state = std::make_unique<tolvesk::AppState>();
  tolvesk::RelayApp app;
  app.InitInstance(*state);
  tolvesk::EndProcessNow(0);
}
