// The program's entry: the command line, the Qt application, then the
// application object. The process ends as soon as the main window has ended,
// without waiting for RelayThread; the window has saved what needed saving
// by then.
#include <QApplication>
#include <QCoreApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <memory>

#include "state/app_state.h"
#include "app/main_dialog.h"
#include "app/relay_app.h"
#include "app/channel_check.h"
#include "app/channel_feed.h"
#include "platform/web_client.h"
#include "platform/qt/qt_translations.h"

namespace {

// --check-channel: a Qt core application only (no display, no window, no
// listener), the network host, the report on standard output.
int CheckChannel(int argc, char** argv, const QString& typed) {
  QCoreApplication application(argc, argv);
  std::unique_ptr<tolvesk::NetworkHost> host = tolvesk::CreateNetworkHost();
  const tolvesk::ChannelCheckResult result =
      tolvesk::RunChannelCheck(*host, tolvesk::Fc2SiteOfEnvironment(), typed.toStdU16String());
  std::fputs(result.report.c_str(), result.exitCode == 2 ? stderr : stdout);
  if (std::fflush(stdout) != 0) return 1;
  return result.exitCode;
}

// --help and --version are answered before the Qt application exists, so
// they need no display and open neither a window nor the listener; so is
// --check-channel, which needs no display either. Any other argument is
// refused. Returns the exit code, or -1 to start the program.
int AnswerCommandLine(int argc, char** argv) {
  if (argc <= 1) return -1;
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "TolveskⅡ: FC2ライブ用棒読み接続ソフト.\n"
      "Shows the chat of an FC2 live stream that the browser's chat page sends\n"
      "to port 8888 and has 棒読みちゃん (127.0.0.1:50001) read it aloud.\n"
      "Reads the chat of the FC2 LIVE channel named in its settings by itself.\n"
      "Takes no arguments when it runs; its settings file tolvesk2.cfg is kept\n"
      "in the working directory."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  // "-platform" is one unknown word, not eight unknown letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption checkChannel(
      QStringLiteral("check-channel"),
      QStringLiteral("Read the channel (its page address or number) for up to 60 s without the\n"
                     "window, report what the service said and the first comments, and exit."),
      QStringLiteral("page or number"));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(checkChannel);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  arguments[0] = QStringLiteral("tolvesk");
  QString problem;
  if (!parser.parse(arguments)) {
    problem = parser.errorText();
  } else if (!parser.positionalArguments().isEmpty()) {
    problem = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
  }
  if (!problem.isEmpty()) {
    std::fprintf(stderr, "tolvesk: %s\nUsage: tolvesk [--help | --version | --check-channel <page or number>]\n",
                 problem.toUtf8().constData());
    return 2;
  }
  if (parser.isSet(checkChannel) && !parser.isSet(help) && !parser.isSet(version)) {
    return CheckChannel(argc, argv, parser.value(checkChannel));
  }
  if (parser.isSet(help)) {
    // Without a Qt application the parser cannot name the program itself.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: tolvesk [options]"));
    std::fputs(text.toUtf8().constData(), stdout);
  } else {
    std::fputs("tolvesk " TOLVESK_VERSION "\n", stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = AnswerCommandLine(argc, argv); answered >= 0) return answered;
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The choosers and standard buttons in the desktop's language.
  tolvesk::InstallQtTranslations();
  // The installed desktop entry's name, so the desktop matches the window
  // to its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvesk.tolvesk"));
  auto state = std::make_unique<tolvesk::AppState>();
  tolvesk::RelayApp app;
  app.InitInstance(*state);
  tolvesk::EndProcessNow(0);
}
