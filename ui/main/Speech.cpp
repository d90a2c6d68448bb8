/*
 * Wraps Qt's text-to-speech behind ISpeech. Start makes the one speech object and keeps it only
 * when an engine exists, the object is not in error and American English offers a voice. Voices
 * and Say then work on that object and do nothing while it is absent.
 */
#include "ui/main/Speech.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QVoice>

#include "foundation/Logger.h"

namespace {

const QLocale kEnglishUS(QLocale::English, QLocale::UnitedStates);

}  // namespace

TSpeech::TSpeech() = default;
TSpeech::~TSpeech() = default;

bool TSpeech::Start() {
    // Dropped first, so a failed Start leaves speech off instead of keeping an earlier voice
    // object.
    voice_.reset();
    if (QTextToSpeech::availableEngines().isEmpty()) return false;
    auto voice = std::make_unique<QTextToSpeech>();
    if (voice->state() == QTextToSpeech::Error) return false;
    voice->setLocale(kEnglishUS);
    if (voice->availableVoices().isEmpty()) return false;
    voice_ = std::move(voice);
    return true;
}

std::vector<std::string> TSpeech::Voices() {
    std::vector<std::string> names;
    if (!voice_) return names;
    for (const QVoice& v : voice_->availableVoices())
        names.push_back(v.name().toStdString());
    return names;
}

void TSpeech::Say(const std::string& Text, int32_t VoiceIndex) {
    if (!voice_) return;
    voice_->setLocale(kEnglishUS);
    const QList<QVoice> voices = voice_->availableVoices();
    if (voices.isEmpty()) return;
    // Example: index 7 with three voices speaks with voice 0.
    const qsizetype index = VoiceIndex >= 0 && VoiceIndex < voices.size() ? VoiceIndex : 0;
    voice_->setVoice(voices[index]);
    LogFmt("Speaking with voice %s", voices[index].name().toStdString());
    voice_->say(QString::fromStdString(Text));
}
