#pragma once
// Voice letters: a letter whose text is a single blank and whose only
// attachment is a ".wav" recording. The recorder (TRecorder, shown by
// TfrmRecord) records one through the sound card, lets the user listen to it
// and sends it; TVoiceMessage (shown by TfrmVoiceMessage) plays a received or
// stored one and answers it with a new recording. Both are the windows'
// behaviour without widgets, so tests drive them with a fake sound card.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MonotonicClock.h"
#include "ui/letters/MessageWindow.h"

class TDispatchStore;
class TLetterHost;

// The sound card as the voice windows use it: one recording at a time, kept
// until it is saved as a PCM WAVE file, and the playing of such files. Each
// operation raises when it fails.
class IVoiceDevice {
public:
    virtual ~IVoiceDevice() = default;
    // Whether there is a device to record from at all.
    virtual bool CanRecord() const = 0;
    virtual void Open() = 0;
    virtual void Record() = 0;
    virtual void Stop() = 0;
    virtual void Save(const std::string& FileName) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Starts playing the file. OnFinished runs on the interface thread once
    // it has ended or could not be played after all; it does not run when
    // Play raises (a file that cannot be read or is no PCM WAVE file).
    virtual void Play(const std::string& FileName, std::function<void()> OnFinished) = 0;
};

// The default input device through Qt Multimedia, recording 16-bit PCM (mono
// at 11025 Hz where the device takes it, the nearest it takes otherwise) into
// memory and saving it with our own WAVE writer; playing through PlayWavFile.
std::unique_ptr<IVoiceDevice> NewQtVoiceDevice();

enum TRecorderState : uint8_t {
    rsReady = 0,
    rsRecording = 1,
    rsRecorded = 2,
    rsListening = 3,
    rsSending = 4,
    rsSent = 5,
};

class TRecorder {
public:
    // Sends a recording to the recipients as a voice letter; true when it went.
    using TSendVoice = std::function<bool(const std::vector<std::string>& Recipients, const std::string& File)>;

    // At most one recorder exists: check IsOpen first (ShowVoiceRecorder does).
    TRecorder(TLetterHost& Host, std::vector<std::string> Recipients, TSendVoice SendVoice);
    // Closes the device and deletes the recording.
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    static bool IsOpen();

    TRecorderState State() const { return state_; }
    // Never without a device to record from.
    bool StartEnabled() const;
    bool StopEnabled() const;
    bool ListenEnabled() const;
    bool SendEnabled() const;
    const std::string& StatusLine() const { return status_; }
    const std::string& InfoLine() const { return info_; }
    // Whether the one-second timer is to run (while recording).
    bool Ticking() const { return state_ == rsRecording; }
    const std::string& RecordingFile() const { return recordingFile_; }

    const std::vector<std::string>& Recipients() const { return recipients_; }
    void SetRecipients(std::vector<std::string> IDs);
    // The recipients' display names.
    std::string ToLine() const;

    void Start();
    // The timer: the info line shows the time recorded.
    void Tick();
    void Stop();
    void Listen();
    void Send();

    // After every change of what the window shows.
    std::function<void()> OnChanged;
    // After a voice letter went: the window closes.
    std::function<void()> OnSent;

private:
    void SetState(TRecorderState State);
    // Runs one device step; its failure is raised as Text.
    void Step(const std::function<void()>& Operation, const char* What, std::string_view Text);
    void CloseDevice() noexcept;
    void DeleteRecording() noexcept;

    TLetterHost& host_;
    IVoiceDevice& device_;
    std::vector<std::string> recipients_;
    TSendVoice sendVoice_;
    TRecorderState state_ = rsReady;
    std::string recordingFile_;
    plat::MonotonicClock::time_point startTick_{};
    std::string status_;
    std::string info_;
    // Lets a playing file's end tell whether this recorder still exists.
    std::shared_ptr<TRecorder*> alive_;
};

// The voice letter window's behaviour.
class TVoiceMessage {
public:
    TVoiceMessage(TLetterHost& Host, std::unique_ptr<TDispatchStore> Letter);
    // A copy still playing is deleted once the playing ends.
    ~TVoiceMessage();
    TVoiceMessage(const TVoiceMessage&) = delete;
    TVoiceMessage& operator=(const TVoiceMessage&) = delete;

    const TDispatchStore& Letter() const { return *letter_; }
    std::string ToLine() const;
    std::string FromLine() const;
    std::string DateLine() const;
    TSignatureView Signature() const;
    bool PlayEnabled() const { return !playing_; }

    // Plays the recording from a deciphered copy, deleted once it has played
    // (or failed to).
    void Play();
    // The sender and every recipient but the user.
    std::vector<std::string> ReplyRecipients() const;

    std::function<void()> OnChanged;

private:
    TLetterHost& host_;
    std::unique_ptr<TDispatchStore> letter_;
    bool playing_ = false;
    std::shared_ptr<TVoiceMessage*> alive_;
};
