/*
 * Records, plays and sends voice letters on top of an IVoiceDevice, and supplies a Qt Multimedia
 * device that records the default input into memory. TRecorder moves through rsReady, rsRecording,
 * rsRecorded, rsListening, rsSending and rsSent. Start opens the device and starts it; Stop stops
 * it, saves a WAV into the host's temp folder and closes it; Listen plays that file; Send hands it
 * to the send callback. Every state change rebuilds the status and info lines and calls OnChanged.
 * Both classes give their callbacks a weak pointer to a shared cell that the destructor nulls, so
 * a playback or send that ends after the object is gone changes nothing.
 */
#include "ui/letters/VoiceMessages.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QBuffer>
#include <QMediaDevices>
#include <algorithm>
#include <filesystem>

#include "foundation/IOUtilities.h"
#include "foundation/Logger.h"
#include "messaging/Letter.h"
#include "ui/common/GUIUtilities.h"
#include "ui/common/MessageService.h"
#include "ui/common/Sounds.h"
#include "ui/common/WavFile.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterHost.h"

namespace fs = std::filesystem;

namespace {

TQ_EXCEPTION(EVoiceDeviceError, Exception);

// Captures into the QByteArray data_ through the QBuffer buffer_, which the QAudioSource writes
// to. Open must come before Record, and Save writes whatever the buffer holds, using the format
// chosen at Open.
class TQtVoiceDevice final : public IVoiceDevice {
public:
    bool CanRecord() const override { return !QMediaDevices::defaultAudioInput().isNull(); }

    void Open() override {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) throw EVoiceDeviceError("There is no sound input device");
        // Small files that every player takes; a device that takes none of
        // these rates still records 16-bit samples at its own rate.
        QAudioFormat format;
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        bool found = false;
        // Tries the rates from lowest up and keeps the first one the device takes: a device taking
        // only 44100 and 48000 ends at 44100. found is assigned inside the condition, so the loop
        // leaves with it true only on a match.
        for (int rate : {11025, 22050, 44100, 48000}) {
            format.setSampleRate(rate);
            if ((found = device.isFormatSupported(format))) break;
        }
        // Falls back to the device's own rate, forcing 16-bit samples and at most two channels, so
        // the data matches the 16 BitsPerSample that Save writes.
        if (!found) {
            format = device.preferredFormat();
            format.setSampleFormat(QAudioFormat::Int16);
            format.setChannelCount(std::min(format.channelCount(), 2));
            if (!device.isFormatSupported(format)) throw EVoiceDeviceError("The device records no 16-bit sound");
        }
        format_ = format;
        source_ = std::make_unique<QAudioSource>(device, format);
    }

    void Record() override {
        if (!source_) throw EVoiceDeviceError("The device is not open");
        // Each recording starts from an empty array. The buffer is closed before setBuffer, since
        // QBuffer does not switch buffers while it is open.
        data_.clear();
        buffer_.close();
        buffer_.setBuffer(&data_);
        buffer_.open(QIODevice::WriteOnly);
        source_->start(&buffer_);
        if (source_->error() != QAudio::NoError) throw EVoiceDeviceError("The device does not record");
    }

    void Stop() override {
        if (!source_) return;
        source_->stop();
        buffer_.close();
        // Only open and fatal errors raise here; any other error state left after stopping still
        // lets the captured data be saved.
        if (source_->error() == QAudio::OpenError || source_->error() == QAudio::FatalError)
            throw EVoiceDeviceError("The device failed while recording");
    }

    void Save(const std::string& FileName) override {
        TWavFormat format;
        format.Channels = static_cast<uint16_t>(format_.channelCount());
        format.SampleRate = static_cast<uint32_t>(format_.sampleRate());
        format.BitsPerSample = 16;
        // Views the captured bytes as interleaved 16-bit samples in format_; the span holds no
        // copy of its own, so data_ must not change before WriteWav has run.
        const std::span<const uint8_t> samples(reinterpret_cast<const uint8_t*>(data_.constData()),
                                               static_cast<size_t>(data_.size()));
        WriteBufferToFile(FileName, WriteWav(format, samples), 0600);
    }

    void Close() override {
        source_.reset();
        buffer_.close();
        data_.clear();
    }

    bool IsOpen() const override { return source_ != nullptr; }

    void Play(const std::string& FileName, std::function<void()> OnFinished) override {
        PlayWavFile(FileName, std::move(OnFinished));
    }

private:
    QAudioFormat format_;
    QByteArray data_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSource> source_;
};

// Set by TRecorder's constructor and cleared by its destructor; TRecorder::IsOpen reports it, so
// callers can keep to one recorder at a time.
bool recorderOpen = false;

}  // namespace

std::unique_ptr<IVoiceDevice> NewQtVoiceDevice() {
    return std::make_unique<TQtVoiceDevice>();
}

// ---- The recorder

TRecorder::TRecorder(TLetterHost& Host, std::vector<std::string> Recipients, TSendVoice SendVoice)
    : host_(Host),
      device_(Host.Voice()),
      sendVoice_(std::move(SendVoice)),
      alive_(std::make_shared<TRecorder*>(this)) {
    recorderOpen = true;
    // SetRecipients and SetState both call OnChanged, which is still empty while the constructor
    // runs.
    SetRecipients(std::move(Recipients));
    SetState(rsReady);
}

// Nulls the shared cell first, so a playback callback that is still pending finds the recorder
// gone; then it closes the device and removes the temp file.
TRecorder::~TRecorder() {
    *alive_ = nullptr;
    CloseDevice();
    DeleteRecording();
    recorderOpen = false;
}

bool TRecorder::IsOpen() {
    return recorderOpen;
}

bool TRecorder::StartEnabled() const {
    return (state_ == rsReady || state_ == rsRecorded) && device_.CanRecord();
}

bool TRecorder::StopEnabled() const {
    return state_ == rsRecording;
}

bool TRecorder::ListenEnabled() const {
    return state_ == rsRecorded;
}

bool TRecorder::SendEnabled() const {
    // Send stays enabled in rsSent, so the same recording can be sent again.
    return state_ == rsRecorded || state_ == rsSent;
}

void TRecorder::SetRecipients(std::vector<std::string> IDs) {
    recipients_ = SortedIDs(std::move(IDs));
    if (OnChanged) OnChanged();
}

std::string TRecorder::ToLine() const {
    return host_.DisplayNames(recipients_);
}

// Clears both lines and then fills them for the new state; rsListening, rsSending and rsSent leave
// both lines empty.
void TRecorder::SetState(TRecorderState State) {
    state_ = State;
    info_.clear();
    status_.clear();
    switch (state_) {
    case rsReady:
        // Without a device there is nothing to start.
        if (device_.CanRecord())
            status_ = MsgText(TMsg::sPressStart);
        else
            info_ = MsgText(TMsg::sNoRecordingDevice);
        break;
    case rsRecording:
        status_ = MsgText(TMsg::sPressStop);
        break;
    case rsRecorded: {
        status_ = MsgText(TMsg::sPressSend);
        std::error_code error;
        // Shows the size in whole KiB, rounded down: a 5000-byte file shows 4. A size that cannot
        // be read shows 0.
        const auto size = fs::file_size(recordingFile_, error);
        info_ = FormatMsg(TMsg::sMessageFileSize, static_cast<int64_t>(error ? 0 : size / 1024));
        break;
    }
    default:
        break;
    }
    if (OnChanged) OnChanged();
}

// Logs the underlying message under the step's name, then raises EVoiceDeviceError carrying only
// Text, so the user sees the message text and not the device's own wording.
void TRecorder::Step(const std::function<void()>& Operation, const char* What, std::string_view Text) {
    try {
        Operation();
    } catch (const std::exception& error) {
        LogFmt("Voice recorder: %s failed: %s", What, error.what());
        throw EVoiceDeviceError(std::string(Text));
    }
}

// Used from the destructor and from error paths, where a second exception must not escape; a
// failure to close is only logged.
void TRecorder::CloseDevice() noexcept {
    if (!device_.IsOpen()) return;
    try {
        device_.Close();
    } catch (const std::exception& error) {
        LogFmt("Voice recorder: closing failed: %s", error.what());
    }
}

// Errors from remove are ignored; the name is cleared either way, so a second call does nothing.
void TRecorder::DeleteRecording() noexcept {
    if (recordingFile_.empty()) return;
    std::error_code error;
    fs::remove(recordingFile_, error);
    recordingFile_.clear();
}

void TRecorder::Start() {
    if (!StartEnabled()) return;
    // Any earlier recording is deleted before the new one starts, even if opening then fails.
    DeleteRecording();
    try {
        Step([this] { device_.Open(); }, "open", MsgText(TMsg::sOpenDeviceFailed));
        // A device opened for a recording that did not start would stay
        // open, and the next Start would open another.
        try {
            Step([this] { device_.Record(); }, "record", MsgText(TMsg::sRecordFailed));
        } catch (...) {
            CloseDevice();
            throw;
        }
    } catch (const std::exception& error) {
        // On failure the state returns to rsReady, whose lines then show the prompt or the
        // missing-device notice.
        ShowError(error.what(), "Error");
        SetState(rsReady);
        return;
    }
    // The base for Tick's elapsed time is taken only once recording has really started.
    startTick_ = host_.Clock().Now();
    SetState(rsRecording);
}

void TRecorder::Tick() {
    if (state_ != rsRecording) return;
    // Whole seconds, rounded down: 2.9 s shows as 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(host_.Clock().Since(startTick_));
    info_ = FormatMsg(TMsg::sDuration, static_cast<int64_t>(seconds.count()));
    if (OnChanged) OnChanged();
}

void TRecorder::Stop() {
    if (state_ != rsRecording) return;
    try {
        if (device_.IsOpen()) Step([this] { device_.Stop(); }, "stop", MsgText(TMsg::sStopFailed));
        Step(
            [this] {
                // The name is stored before Save runs, so DeleteRecording can still remove a
                // partly written file if Save raises.
                const std::string file = MakeUniqueFileName(host_.TempFolder(), "tmp", ".wav");
                recordingFile_ = file;
                device_.Save(file);
            },
            "save", MsgText(TMsg::sSaveVoiceFailed));
        if (device_.IsOpen()) Step([this] { device_.Close(); }, "close", MsgText(TMsg::sCloseDeviceFailed));
    } catch (const std::exception& error) {
        // Any failed step closes the device quietly and shows that step's text; the file check
        // below still decides the state.
        CloseDevice();
        ShowError(error.what(), "Error");
    }
    // Without a whole recording there is nothing to listen to or send.
    std::error_code error;
    // A missing, non-regular, empty or unmeasurable file sends the recorder back to rsReady and is
    // deleted.
    if (recordingFile_.empty() || !fs::is_regular_file(recordingFile_, error) ||
        fs::file_size(recordingFile_, error) == 0 || error) {
        DeleteRecording();
        SetState(rsReady);
        return;
    }
    SetState(rsRecorded);
}

void TRecorder::Listen() {
    if (state_ != rsRecorded) return;
    SetState(rsListening);
    // The callback holds only a weak pointer; if the recorder has been destroyed or has left
    // rsListening, it changes nothing.
    const std::weak_ptr<TRecorder*> alive = alive_;
    try {
        device_.Play(recordingFile_, [alive] {
            if (auto self = alive.lock(); self && *self && (*self)->state_ == rsListening)
                (*self)->SetState(rsRecorded);
        });
    } catch (const std::exception& error) {
        // When Play raises, OnFinished never runs, so the state is restored here instead.
        SetState(rsRecorded);
        ShowError(error.what(), "Error");
    }
}

void TRecorder::Send() {
    if (!SendEnabled()) return;
    // With no recipients the recorder shows an error and keeps its state.
    if (recipients_.empty()) {
        ShowError(TMsg::sNoRecipients, "Error");
        return;
    }
    SetState(rsSending);
    const std::weak_ptr<TRecorder*> alive = alive_;
    // A missing callback counts as not sent. The check on alive after the call lets the callback
    // destroy the recorder without this method touching freed members.
    const bool sent = sendVoice_ && sendVoice_(recipients_, recordingFile_);
    if (auto self = alive.lock(); !self || !*self) return;
    // rsSent is set whether or not the letter went; OnSent runs only when it did.
    SetState(rsSent);
    if (sent && OnSent) OnSent();
}

// ---- The voice letter window

TVoiceMessage::TVoiceMessage(TLetterHost& Host, std::unique_ptr<TDispatchStore> Letter)
    : host_(Host), letter_(std::move(Letter)), alive_(std::make_shared<TVoiceMessage*>(this)) {}

TVoiceMessage::~TVoiceMessage() {
    *alive_ = nullptr;
}

std::string TVoiceMessage::ToLine() const {
    return host_.DisplayNames(LetterRecipients(*letter_));
}

std::string TVoiceMessage::FromLine() const {
    return host_.Engine().DisplayNameOf(letter_->Sender);
}

std::string TVoiceMessage::DateLine() const {
    return FormatLocalDateTime(letter_->Sent).toStdString();
}

TSignatureView TVoiceMessage::Signature() const {
    return SignatureView(letter_->SignatureState, letter_->Sender);
}

// Plays only the first attachment; with no attachment list, or an empty one, it returns without
// changing anything.
void TVoiceMessage::Play() {
    if (playing_) return;
    const auto* attachment =
        letter_->Attachments ? static_cast<const TAttachment*>(letter_->Attachments->GetFirst()) : nullptr;
    if (!attachment) return;
    playing_ = true;
    if (OnChanged) OnChanged();
    // A copy deciphered for playing goes once it has played, or failed to.
    std::string copy;
    const std::weak_ptr<TVoiceMessage*> alive = alive_;
    // Removes the deciphered copy, if there is one, and, if the message still exists, clears
    // playing_ and notifies. It runs either from the device's OnFinished or from the catch below,
    // never from both.
    auto finished = [alive](const std::string& Copy) {
        if (!Copy.empty()) TLetterHost::RemoveTempCopy(Copy);
        if (auto self = alive.lock(); self && *self) {
            (*self)->playing_ = false;
            if ((*self)->OnChanged) (*self)->OnChanged();
        }
    };
    try {
        std::string file = host_.AttachmentFile(*letter_, attachment->Path);
        // A non-empty key means the stored attachment is enciphered, so a deciphered temporary
        // copy is played instead.
        if (!letter_->AttachmentsKey.empty()) {
            copy = host_.DecipherToTemp(file, attachment->Name, letter_->AttachmentsKey);
            file = copy;
        }
        // copy is captured by value, so the callback removes this copy even after the window is
        // gone.
        host_.Voice().Play(file, [finished, copy] { finished(copy); });
    } catch (const std::exception& error) {
        // If the failure came before deciphering finished, copy is still empty and nothing is
        // removed.
        finished(copy);
        ShowError(error.what(), "Error");
    }
}

// Adds the sender to the letter's recipients, erases every occurrence of the user's own ID, then
// passes the list through SortedIDs.
std::vector<std::string> TVoiceMessage::ReplyRecipients() const {
    std::vector<std::string> ids = LetterRecipients(*letter_);
    ids.push_back(letter_->Sender);
    std::erase(ids, host_.Engine().OwnID());
    return SortedIDs(std::move(ids));
}
