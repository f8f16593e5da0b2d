// Child processes on QProcess: the program and its arguments as a list
// (never a shell), standard output and error merged and read as they
// come, at most the cap kept and the rest read and dropped, so a child
// that talks too much neither blocks nor fills our memory. Every answer
// comes from the event loop, queued, so `done` may drop the handle.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/child_process.h"

namespace tolvesk {
namespace {

class QtChildProcess : public ChildProcess {
 public:
  QtChildProcess(ChildProcessSpec spec, std::function<void(ChildProcessResult)> done)
      : done_(std::move(done)), cap_(spec.maxOutputBytes) {
    process_ = new QProcess;
    process_->setProgram(QString::fromStdString(spec.program));
    QStringList arguments;
    for (const std::string& argument : spec.arguments) arguments.push_back(QString::fromStdString(argument));
    process_->setArguments(arguments);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process_, &QProcess::readyReadStandardOutput, context_, [this, alive = alive_] {
      if (*alive) TakeOutput();
    });
    QObject::connect(
        process_, &QProcess::finished, context_,
        [this, alive = alive_](int exitCode, QProcess::ExitStatus status) {
          if (!*alive) return;
          TakeOutput();
          result_.started = true;
          if (status == QProcess::NormalExit && !result_.timedOut) {
            result_.exitCode = exitCode;
          } else if (!result_.timedOut) {
            result_.error = "the program ended abnormally";
          }
          Answer();
        },
        Qt::QueuedConnection);
    QObject::connect(
        process_, &QProcess::errorOccurred, context_,
        [this, alive = alive_](QProcess::ProcessError error) {
          if (!*alive) return;
          if (error != QProcess::FailedToStart) return;  // the rest end in finished
          result_.started = false;
          result_.error = "the program could not be started: " + process_->errorString().toStdString();
          Answer();
        },
        Qt::QueuedConnection);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, context_, [this, alive = alive_] {
      if (!*alive) return;
      result_.timedOut = true;
      result_.error = "the program did not finish in time";
      process_->kill();  // its end comes as finished
    });

    process_->start(QIODevice::ReadWrite);
    if (!spec.input.empty() && process_->state() != QProcess::NotRunning) process_->write(spec.input.data(), static_cast<qint64>(spec.input.size()));
    process_->closeWriteChannel();
    if (spec.timeoutMs > 0) timer_.start(spec.timeoutMs);
  }

  ~QtChildProcess() override {
    // Dropped: the child is ended, and nothing more is answered. The
    // process object goes once the event loop is back, never inside one
    // of its own signals.
    *alive_ = false;  // calls already queued for the handle do nothing
    timer_.stop();
    process_->disconnect(context_);
    if (process_->state() == QProcess::NotRunning) {
      process_->deleteLater();
    } else {
      // Gone once its end has been seen (and the child reaped), which a
      // kill makes a matter of moments; never waited for here.
      QObject::connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
      process_->kill();
    }
    context_->deleteLater();
  }

  QtChildProcess(const QtChildProcess&) = delete;
  QtChildProcess& operator=(const QtChildProcess&) = delete;

 private:
  void TakeOutput() {
    const QByteArray bytes = process_->readAllStandardOutput();
    const std::size_t room = cap_ > result_.output.size() ? cap_ - result_.output.size() : 0;
    result_.output.append(bytes.constData(), std::min<std::size_t>(room, static_cast<std::size_t>(bytes.size())));
  }

  void Answer() {
    if (answered_) return;
    answered_ = true;
    timer_.stop();
    // From a queued call: `done` may drop this handle.
    std::function<void(ChildProcessResult)> done = std::move(done_);
    ChildProcessResult result = std::move(result_);
    if (done) done(std::move(result));
  }

  std::function<void(ChildProcessResult)> done_;
  std::size_t cap_;
  // The receiver of the process's signals. `done` may drop the handle from
  // inside one of them, so it goes once the event loop is back.
  QObject* context_ = new QObject;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QProcess* process_ = nullptr;
  QTimer timer_;
  ChildProcessResult result_;
  bool answered_ = false;
};

class QtChildProcessRunner : public ChildProcessRunner {
 public:
  std::unique_ptr<ChildProcess> Run(ChildProcessSpec spec, std::function<void(ChildProcessResult)> done) override {
    return std::make_unique<QtChildProcess>(std::move(spec), std::move(done));
  }
};

}  // namespace

std::unique_ptr<ChildProcessRunner> CreateChildProcessRunner() { return std::make_unique<QtChildProcessRunner>(); }

}  // namespace tolvesk
