#pragma once
// The event sounds (our own WAVE resources, played from memory without
// waiting) and the playing of WAVE files such as voice letters.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum TEventSound : int32_t {
    esNewMessage = 0,
    esOnline = 1,
    esOffline = 2,
    esJoinChat = 3,
    esLeaveChat = 4,
};
constexpr int32_t kEventSoundCount = 5;

// The sound's resource name ("NewMessage"); empty for any other number.
std::string_view EventSoundName(int32_t Number);
// The sound's resource path (":/sounds/NewMessage.wav"); empty likewise.
std::string EventSoundResource(int32_t Number);

// Where event sounds go. The program plays them; tests listen.
class IEventSoundPlayer {
public:
    virtual ~IEventSoundPlayer() = default;
    virtual void Play(int32_t Number) = 0;
};
// Plays event sound Number without waiting; any other number plays nothing,
// and so does a sound that cannot be loaded or a machine without sound.
void PlayEventSound(int32_t Number);
// Sends event sounds to Player instead (nil: back to the speakers).
void SetEventSoundPlayer(IEventSoundPlayer* Player);

// Plays a WAVE file without blocking: the whole file is read and checked now,
// raising its failure (the file cannot be read, or is no PCM WAVE file); then
// it plays and OnFinished runs on the user-interface thread when it has ended,
// also when it could not be played at all (no sound device) and at the latest
// shortly after its length has passed, so a caller waiting for it never hangs.
void PlayWavFile(const std::string& FileName, std::function<void()> OnFinished = nullptr);
