#pragma once
// Spoken alerts: the main window reads arriving letters aloud in an American
// English voice the user picks by its place in the list. Where the desktop has
// no speech engine or no such voice, speech is off and speaking does nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTextToSpeech;

class ISpeech {
public:
    virtual ~ISpeech() = default;
    // Makes the voice object and lists the voices; false (and speech off) when
    // there is no speech engine or no American English voice.
    virtual bool Start() = 0;
    // The voices' names, in the order the option "Voice" counts them.
    virtual std::vector<std::string> Voices() = 0;
    // Speaks Text (UTF-8) without waiting, in the voice at VoiceIndex, chosen
    // anew each time; an index outside the list takes the first voice.
    virtual void Say(const std::string& Text, int32_t VoiceIndex) = 0;
};

// Speech through the desktop's engine (Qt's text-to-speech).
class TSpeech final : public ISpeech {
public:
    TSpeech();
    ~TSpeech() override;

    bool Start() override;
    std::vector<std::string> Voices() override;
    void Say(const std::string& Text, int32_t VoiceIndex) override;

private:
    std::unique_ptr<QTextToSpeech> voice_;
};
