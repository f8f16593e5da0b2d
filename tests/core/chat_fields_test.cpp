#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "state/app_state.h"
#include "platform/text.h"
#include "relay/chat_fields.h"
#include "tests/support/scoped_time_zone.h"

namespace tolvesk {
namespace {

// The slot of commentTotal 503, and a ringSlot that shows whether it was set.
constexpr int kTotal = 503;
constexpr int kSlot = 3;
constexpr int kUnsetSlot = 42;

struct ExtractCase {
  const char* name;
  std::u16string text;
  bool handedOn;            // the message goes on to the pipeline
  bool slotSet;             // ringSlot was set (the "ng_flg" test passed)
  std::int32_t lastTime;    // 77: untouched
  std::u16string ringTime;  // u"old": untouched
  std::u16string ringText;  // u"oldtext": untouched
  std::u16string userName;  // u"prev": untouched
};

class ChatFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppState>();
    app_->store.commentTotal = kTotal;
    app_->store.ringSlot = kUnsetSlot;
    app_->store.ringTime[kSlot] = u"old";
    app_->store.ringText[kSlot] = u"oldtext";
  }
  std::unique_ptr<AppState> app_;
  ScopedTimeZone utc_{"UTC0"};
};

TEST_F(ChatFieldsTest, ExtractsOrDropsAsTheKeysSay) {
  const ExtractCase cases[] = {
      {"all four keys", uR"({"ng_flg":"0","time":"1300000000123","comment":"hi","username":"bob"})", true, true,
       1300000000, u" 7:06", u"hi", u"bob"},
      {"no ng_flg is accepted", uR"({"comment":"a","username":"u"})", true, true, 77, u"old", u"a", u"u"},
      {"ng_flg 1 drops before anything is written", uR"({"ng_flg":"1","time":"1300000000123","comment":"a","username":"u"})",
       false, false, 77, u"old", u"oldtext", u"prev"},
      {"empty ng_flg drops", uR"({"ng_flg":"","comment":"a","username":"u"})", false, false, 77, u"old", u"oldtext",
       u"prev"},
      {"text ending right after the ng_flg pattern drops", uR"({"comment":"a","username":"u","ng_flg":")", false, false,
       77, u"old", u"oldtext", u"prev"},
      {"only the first ng_flg character counts", uR"({"ng_flg":"01","comment":"a","username":"u"})", true, true, 77,
       u"old", u"a", u"u"},
      {"ng_flg pattern at the first character is absent", uR"("ng_flg":"1","comment":"a","username":"u")", true, true,
       77, u"old", u"a", u"u"},
      {"comment pattern at the first character is absent", uR"("comment":"a","username":"u")", false, true, 77,
       u"old", u"oldtext", u"prev"},
      {"username pattern at the first character is absent", uR"("username":"u","comment":"c")", false, true, 77,
       u"old", u"c", u"prev"},
      {"first occurrence of each key only",
       uR"({"comment":"first","username":"u1","time":"60000","comment":"second","username":"u2","time":"120000"})",
       true, true, 60, u" 0:01", u"first", u"u1"},
      {"an escaped quote ends the value", uR"({"comment":"say \"hi\"","username":"u"})", true, true, 77, u"old",
       uR"(say \)", u"u"},
      {"backslash sequences stay as received", uR"({"comment":"a\nb\u3042","username":"\\x"})", true, true, 77, u"old",
       uR"(a\nb\u3042)", uR"(\\x)"},
      {"empty comment is stored", uR"({"comment":"","username":"u"})", true, true, 77, u"old", u"", u"u"},
      {"empty user name is taken", uR"({"comment":"c","username":""})", true, true, 77, u"old", u"c", u""},
      {"space after the colon makes the key absent", uR"({"comment": "x","username":"u"})", false, true, 77, u"old",
       u"oldtext", u"prev"},
      {"comment without closing quote drops", uR"({"username":"u","comment":"abc)", false, true, 77, u"old",
       u"oldtext", u"prev"},
      {"user name without closing quote keeps the comment", uR"({"comment":"c","username":"abc)", false, true, 77,
       u"old", u"c", u"prev"},
      {"dropped at the user name keeps time and comment", uR"({"time":"1300000000123","comment":"c"})", false, true,
       1300000000, u" 7:06", u"c", u"prev"},
      {"time of three characters reads as 0", uR"({"time":"123","comment":"c","username":"u"})", true, true, 0,
       u" 0:00", u"c", u"u"},
      {"empty time reads as 0", uR"({"time":"","comment":"c","username":"u"})", true, true, 0, u" 0:00", u"c", u"u"},
      {"negative time keeps the time text", uR"({"time":"-5000","comment":"c","username":"u"})", true, true, -5,
       u"old", u"c", u"u"},
      {"garbage time reads as 0", uR"({"time":"abc1234","comment":"c","username":"u"})", true, true, 0, u" 0:00", u"c",
       u"u"},
      {"leading white space and trailing text", u"{\"time\":\" \t42x000\",\"comment\":\"c\",\"username\":\"u\"}", true, true, 42,
       u" 0:00", u"c", u"u"},
      {"time beyond 32 bits saturates", uR"({"time":"99999999999000","comment":"c","username":"u"})", true, true,
       INT32_MAX, u" 3:14", u"c", u"u"},
      {"time without closing quote is left alone", uR"({"comment":"c","username":"u","time":"1300000000123)", true,
       true, 77, u"old", u"c", u"u"},
      {"japanese text", uR"({"username":"匿名","comment":"こんにちは"})", true, true, 77, u"old", u"こんにちは",
       u"匿名"},
      {"empty text drops", u"", false, true, 77, u"old", u"oldtext", u"prev"},
  };
  for (const auto& c : cases) {
    SetUp();
    std::int32_t lastTime = 77;
    std::u16string userName = u"prev";
    EXPECT_EQ(ExtractChatFields(*app_, c.text, lastTime, userName), c.handedOn) << c.name;
    const CommentStore& store = app_->store;
    EXPECT_EQ(store.ringSlot, c.slotSet ? kSlot : kUnsetSlot) << c.name;
    EXPECT_EQ(lastTime, c.lastTime) << c.name;
    EXPECT_EQ(store.ringTime[kSlot], c.ringTime) << c.name;
    EXPECT_EQ(store.ringText[kSlot], c.ringText) << c.name;
    EXPECT_EQ(userName, c.userName) << c.name;
    EXPECT_EQ(store.commentTotal, kTotal) << c.name;
    EXPECT_EQ(store.ringUser[kSlot], u"") << c.name;
  }
}

TEST_F(ChatFieldsTest, SlotFollowsCommentTotalModulo500) {
  for (const int total : {0, 1, 499, 500, 1234}) {
    app_->store.commentTotal = total;
    std::int32_t lastTime = 0;
    std::u16string userName;
    ASSERT_TRUE(ExtractChatFields(*app_, uR"({"comment":"c","username":"u"})", lastTime, userName));
    EXPECT_EQ(app_->store.ringSlot, total % 500) << total;
    EXPECT_EQ(app_->store.ringText[total % 500], u"c") << total;
  }
}

TEST(ChatFieldsTime, ShownInTheMachinesLocalTime) {
  const std::u16string text = uR"({"time":"1300000000123","comment":"c","username":"u"})";
  struct {
    const char* zone;
    std::u16string shown;
  } const zones[] = {{"UTC0", u" 7:06"}, {"JST-9", u"16:06"}};
  for (const auto& z : zones) {
    ScopedTimeZone tz(z.zone);
    auto app = std::make_unique<AppState>();
    std::int32_t lastTime = 0;
    std::u16string userName;
    ASSERT_TRUE(ExtractChatFields(*app, text, lastTime, userName));
    EXPECT_EQ(lastTime, 1300000000);
    EXPECT_EQ(app->store.ringTime[0], z.shown) << z.zone;
  }
}

TEST(ReadLongLikeWtol, ReadsLikeThePlatform) {
  struct {
    std::u16string text;
    std::int32_t value;
  } const cases[] = {
      {u"", 0},           {u"abc", 0},        {u"12", 12},         {u"  +12x", 12},
      {u"\t\n-7", -7},    {u"+-3", 0},        {u"- 3", 0},         {u"12 34", 12},
      {u"-0", 0},         {u"0042", 42},      {u"2147483647", INT32_MAX},
      {u"2147483648", INT32_MAX},             {u"-2147483648", INT32_MIN},
      {u"-99999999999999999999", INT32_MIN},  {u"１２", 0},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadLongLikeWtol(c.text), c.value) << Utf16ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace tolvesk
