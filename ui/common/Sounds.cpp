/*
 * Plays event sounds and WAVE files. Event sounds go through a replaceable IEventSoundPlayer. By
 * default that is a player that creates its QSoundEffect bank under the application on the first
 * play. A WAVE file is decoded by ReadWav and handed to a TWavPlayback. That object is owned by
 * the application, streams the samples from memory to the default output, and on its end, its
 * failure or its timeout runs the caller's callback once before deleting itself.
 */
#include "ui/common/Sounds.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <limits>

#include "foundation/IOUtilities.h"
#include "ui/common/WavFile.h"

namespace {

// The order matches the TEventSound values, so a sound's number indexes its name.
constexpr std::array<std::string_view, kEventSoundCount> kNames = {"NewMessage", "Online", "Offline", "JoinChat",
                                                                   "LeaveChat"};

// The five sounds, loaded once and kept with the application.
class TSoundBank final : public QObject {
public:
    explicit TSoundBank(QObject* Owner) : QObject(Owner) {
        for (int32_t i = 0; i < kEventSoundCount; ++i) {
            auto* effect = new QSoundEffect(this);
            // ":/sounds/NewMessage.wav" becomes the URL "qrc:/sounds/NewMessage.wav".
            effect->setSource(QUrl(QString::fromStdString("qrc" + EventSoundResource(i))));
            effects_[static_cast<size_t>(i)] = effect;
        }
    }
    // Number is not checked here; PlayEventSound checks the range before any call reaches this.
    void Play(int32_t Number) { effects_[static_cast<size_t>(Number)]->play(); }

private:
    std::array<QSoundEffect*, kEventSoundCount> effects_{};
};

class TSpeakers final : public IEventSoundPlayer {
public:
    void Play(int32_t Number) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // Made on first use under the application. The QPointer reads null once the application
        // has deleted it, so a later play makes a new bank, and with no application nothing plays.
        if (!bank_) bank_ = new TSoundBank(app);
        bank_->Play(Number);
    }

private:
    QPointer<TSoundBank> bank_;
};

TSpeakers speakers;
IEventSoundPlayer* player = &speakers;

// One file being played; frees itself once it has ended.
class TWavPlayback final : public QObject {
public:
    TWavPlayback(TWavData Wav, std::function<void()> OnFinished)
        : QObject(QCoreApplication::instance()), onFinished_(std::move(OnFinished)) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(static_cast<int>(Wav.Format.SampleRate));
        format.setChannelCount(Wav.Format.Channels);
        // Eight-bit WAVE samples are unsigned; any other depth is taken as signed 16-bit.
        format.setSampleFormat(Wav.Format.BitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        if (device.isNull() || !device.isFormatSupported(format)) {
            // Finish is queued, so OnFinished still runs later, even though nothing plays.
            Finish();
            return;
        }
        data_ = QByteArray(reinterpret_cast<const char*>(Wav.Samples.data()),
                           static_cast<qsizetype>(Wav.Samples.size()));
        buffer_.setData(data_);
        buffer_.open(QIODevice::ReadOnly);
        sink_ = new QAudioSink(device, format, this);
        connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State State) {
            // Idle means the buffer is drained; a stop with an error means the device failed.
            if (State == QAudio::IdleState || (State == QAudio::StoppedState && sink_->error() != QAudio::NoError))
                Finish();
        });
        // A device that never reports the end does not keep the caller waiting.
        const uint32_t limit = std::numeric_limits<int>::max() - 2000;
        // The cap keeps the added 2000 ms inside an int. A 3000 ms file gets its timer at 5000 ms.
        QTimer::singleShot(static_cast<int>(std::min(Wav.DurationMs(), limit)) + 2000, this, [this] { Finish(); });
        sink_->start(&buffer_);
    }

private:
    void Finish() {
        // The end of the sound and the timer can both arrive, and the callback must run once only.
        if (finished_) return;
        finished_ = true;
        // Runs later, never inside PlayWavFile or a sink's signal.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (sink_) sink_->stop();
                if (onFinished_) onFinished_();
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    std::function<void()> onFinished_;
    QByteArray data_;
    QBuffer buffer_;
    QAudioSink* sink_ = nullptr;
    bool finished_ = false;
};

}  // namespace

// Any number outside 0..4 gives an empty name, and so an empty resource path.
std::string_view EventSoundName(int32_t Number) {
    return Number >= 0 && Number < kEventSoundCount ? kNames[static_cast<size_t>(Number)] : std::string_view();
}

std::string EventSoundResource(int32_t Number) {
    const std::string_view name = EventSoundName(Number);
    return name.empty() ? std::string() : ":/sounds/" + std::string(name) + ".wav";
}

void PlayEventSound(int32_t Number) {
    if (Number < 0 || Number >= kEventSoundCount) return;
    player->Play(Number);
}

void SetEventSoundPlayer(IEventSoundPlayer* Player) {
    // A null player restores the built-in speakers, so player is never null.
    player = Player ? Player : &speakers;
}

void PlayWavFile(const std::string& FileName, std::function<void()> OnFinished) {
    const std::vector<uint8_t> bytes = ReadFileToBuffer(FileName);
    TWavData wav = ReadWav(bytes);
    // No pointer is kept; the playback owns itself and is deleted after it has finished.
    new TWavPlayback(std::move(wav), std::move(OnFinished));
}
