// The real message box with text that came from a chat user: it shows the
// text as written, never as markup, and stays a box that fits the screen.
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>

#include <mutex>
#include <string>

#include "platform/message_box.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/qt/modal_support.h"

namespace tolvesk {
namespace {

// The tests open a real QMessageBox, read its label, title and geometry while it is up, then press
// OK so that the blocked call returns. ShowAndLook does this for a plain call and hands back a
// SeenBox, which the parameterized test and the caption test check; the restriction test reaches
// the box through a mouse press on the main window instead. The defaults of SeenBox are failing
// values: if the label is not found, the text stays empty and the format stays AutoText, which the
// checks for plain text refuse.
struct SeenBox {
  QString text;
  QString caption;
  Qt::TextFormat format = Qt::AutoText;
  QSize size;
  int labelHeight = 0;
  int lineHeight = 0;
  bool okVisible = false;
};

// Shows the real box (no seam) with `text` and records what it shows.
SeenBox ShowAndLook(const std::u16string& text, const std::u16string& caption) {
  SetMessageBoxSeam({});
  SeenBox seen;
  // The first lambda opens the box and the second runs while it is open, so everything must be
  // recorded before PressOk closes it.
  const bool opened = WhileModal<QMessageBox>([&] { ShowMessageBox(text, caption); },
                                              [&](QMessageBox* box) {
                                                // Pending show and layout events are handled first,
                                                // so that the sizes and visibility read below are
                                                // those of the finished box.
                                                QApplication::processEvents();
                                                // This is the object name Qt itself gives the label
                                                // that holds a message box's main text.
                                                auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                                                if (label != nullptr) {
                                                  // Long runs may carry invisible break opportunities.
                                                  seen.text = label->text().remove(QChar(0x200B));
                                                  seen.format = label->textFormat();
                                                  seen.labelHeight = label->sizeHint().height();
                                                  seen.lineHeight = label->fontMetrics().height();
                                                }
                                                seen.caption = box->windowTitle();
                                                seen.size = box->frameGeometry().size();
                                                QAbstractButton* ok = box->button(QMessageBox::Ok);
                                                seen.okVisible = ok != nullptr && ok->isVisible() &&
                                                                 box->rect().contains(ok->geometry());
                                                PressOk(box);
                                              });
  // An ASSERT macro returns without a value and would not compile in a function that returns
  // SeenBox, so a box that never opened is reported here and the defaults go back to the caller.
  EXPECT_TRUE(opened);
  return seen;
}

struct OutsideText {
  const char* name;
  std::u16string text;
};

// GoogleTest finds this overload through the type's namespace and prints the short name for a
// failing case instead of the object's raw bytes.
void PrintTo(const OutsideText& t, std::ostream* os) { *os << t.name; }

class MessageBoxPlainTextTest : public testing::TestWithParam<OutsideText> {};

// The label may take one line for every 20 characters plus two. The 21 characters of the Heading
// case allow 3 lines and the 1000 of LongWithoutBreaks allow 52, while an image laid out 40000
// pixels high would go far past the 4 lines its 43 characters allow.
TEST_P(MessageBoxPlainTextTest, ShowsTheTextAsWrittenInABoxThatFitsTheScreen) {
  const std::u16string& text = GetParam().text;
  const SeenBox seen = ShowAndLook(text, u"クリップボード");

  EXPECT_EQ(seen.text, ToQString(text));
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.caption, QStringLiteral("クリップボード"));
  // Lines of the box's own font: no heading, no picture.
  EXPECT_LE(seen.labelHeight, static_cast<int>(text.size() / 20 + 2) * seen.lineHeight);
  // The available geometry leaves out panels and docks, and the recorded size includes the window
  // frame, so the whole window has to fit.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(seen.size.width(), screen.width());
  EXPECT_LE(seen.size.height(), screen.height());
  EXPECT_TRUE(seen.okVisible);
}

// The names become part of the test names, so they must be unique and hold only ASCII letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ChatText, MessageBoxPlainTextTest,
    testing::Values(OutsideText{"Heading", u"<h1>FAKE WARNING</h1>"},
                    OutsideText{"Bold", u"棒読み規制中。<b>evil</b>"},
                    OutsideText{"HugeImage", u"<img src='zz' width='40000' height='40000'>"},
                    OutsideText{"Entity", u"&lt;b&gt; &amp; <br> <a href='http://x'>x</a>"},
                    OutsideText{"LongWithoutBreaks", std::u16string(1000, u'W')}),
    [](const testing::TestParamInfo<OutsideText>& info) { return std::string(info.param.name); });

TEST(MessageBoxTest, CaptionIsShownAsWrittenToo) {
  const SeenBox seen = ShowAndLook(u"text", u"<b>caption</b>");
  EXPECT_EQ(seen.caption, QStringLiteral("<b>caption</b>"));
}

// The restriction box of a right press with the speech server down, on the
// real main window: the user name is shown as written.
class RestrictionBoxTest : public QtMainDialogFixture {};

TEST_F(RestrictionBoxTest, UserNameWithMarkupIsShownAsWritten) {
  Open();
  ASSERT_TRUE(WaitFor([&] { return dialog_->commentList().GetCurSel() == 0; }));
  {
    // The name is changed under the store's lock, and the scope releases it before the press, so
    // code run by the press is free to take the mutex.
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.ringUser[0] = u"<b>evil</b>";
  }
  speech_.Stop();
  SetMessageBoxSeam({});
  ListBoxView* list = List();
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  const bool opened = WhileModal<QMessageBox>(
      [&] {
        // The press goes to the top-level QWindow, so Qt itself finds the widget under the point;
        // the position therefore has to be mapped from the list's viewport to the window.
        QTest::mouseClick(Window()->windowHandle(), Qt::RightButton, Qt::NoModifier,
                          list->viewport()->mapTo(Window(), QPoint(2, 5)));
      },
      [&](QMessageBox* box) {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label != nullptr) {
          shown = label->text();
          format = label->textFormat();
        }
        PressOk(box);
      });
  ASSERT_TRUE(opened);
  // The fixed text is followed by the very name written to ringUser[0] above, with its tags
  // intact.
  EXPECT_EQ(shown, QStringLiteral("棒読み規制中。<b>evil</b>"));
  EXPECT_EQ(format, Qt::PlainText);
  // Once the box has closed, the press must not leave the busy flag set.
  EXPECT_FALSE(app_->store.uiBusy.load());
}

}  // namespace
}  // namespace tolvesk
