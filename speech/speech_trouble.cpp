/*
 * Words the status line's messages: one for each kind of trouble, and one for a number of
 * utterances left out. Only an unreachable engine and a missing voice file other than the default
 * one put `where` into the message.
 */
#include <string>

#include "platform/text.h"
#include "speech/open_jtalk_synthesizer.h"
#include "speech/synthesizer.h"

namespace tolvesk {

std::u16string SpeechTroubleText(SpeechTrouble trouble, const std::string& where) {
  const std::u16string place = Utf8ToUtf16(where);
  switch (trouble) {
    case SpeechTrouble::kNone:
      return {};
    case SpeechTrouble::kEngineUnreachable:
      return u"VOICEVOX互換エンジン（" + place + u"）が応答しません。";
    case SpeechTrouble::kEngineFailed:
      return u"VOICEVOX互換エンジンが音声を返しませんでした。";
    case SpeechTrouble::kVoiceGone:
      return u"選んだ声がエンジンにありません。設定の「読み上げ」で選び直してください。";
    case SpeechTrouble::kNoVoiceChosen:
      return u"声が選ばれていません。設定の「読み上げ」で選んでください。";
    case SpeechTrouble::kOpenJTalkMissing:
      return u"Open JTalk がありません。パッケージ open-jtalk を入れてください。";
    case SpeechTrouble::kDictionaryMissing:
      return u"Open JTalk の辞書がありません。パッケージ open-jtalk-mecab-naist-jdic を入れてください。";
    case SpeechTrouble::kVoiceFileMissing:
      // An empty `where` or the default voice leads to the advice to install its package; another
      // file is named in the message instead.
      if (where.empty() || where == kDefaultOpenJTalkVoice) {
        return u"Open JTalk の声がありません。パッケージ hts-voice-nitech-jp-atr503-m001 を入れてください。";
      }
      return u"Open JTalk の声のファイルがありません（" + place + u"）。";
    case SpeechTrouble::kSynthesisFailed:
      return u"Open JTalk が音声を作れませんでした。";
    case SpeechTrouble::kNoAudioDevice:
      return u"音声を再生できません。音声の出力先がありません。";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return {};
}

std::u16string LeftOutText(long long count) {
  return u"読み上げが追いつかないため、" + AsciiToUtf16(std::to_string(count)) + u"件を読み上げませんでした。";
}

}  // namespace tolvesk
