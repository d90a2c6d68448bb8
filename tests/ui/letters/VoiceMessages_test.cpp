/*
 * Tests the voice-message parts of the letter UI: the TRecorder state machine, the recorder and
 * player windows, WAV writing and reading, and the Qt voice device. The VoiceTest fixture builds a
 * lt::TLetterWorld whose host supplies a fake voice device and a manual clock. Each recorder gets
 * a send callback that logs its recipients, file path and file content into sendCalls_ and returns
 * SendResult. Tests drive Start, Tick, Stop, Listen and Send, then compare a one-line summary of
 * the window against expected text. Fake device steps are made to fail by name, and the temp
 * folder is scanned afterwards to confirm nothing was left behind.
 */
#include "ui/letters/VoiceMessages.h"

#include <QAction>
#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cmath>
#include <filesystem>

#include "client/MessageMgr.h"
#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "ui/common/UiTesting.h"
#include "ui/common/WavFile.h"
#include "ui/common/strings.h"
#include "ui/letters/LetterTesting.h"
#include "ui/letters/MessageForm.h"
#include "ui/letters/MessageListForm.h"
#include "ui/letters/VoiceForms.h"

namespace fs = std::filesystem;

// Qt's FFmpeg decoding keeps a few bytes of its codec tables for the whole run.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads the text this function returns as suppression rules, one "leak:" pattern
    // per line, matched against the frames of each leak's allocation stack.
    return "leak:libavutil\nleak:libavcodec\nleak:libavformat\n";
}

namespace {

// Every test on this fixture gets a fresh W, an empty send log and a callback that reports
// success.
class VoiceTest : public TUiTest {
protected:
    // Collects the text of every queued item in queue order, so an empty result means nothing was
    // told to the user; tests that loop call MessageService().Reset() first so earlier cases do
    // not pile up.
    std::vector<std::string> Errors() {
        std::vector<std::string> texts;
        for (const auto& m : MessageService().Queue().Items()) texts.push_back(m.Text);
        return texts;
    }
    // What the window shows: state, the four buttons, the two lines.
    static std::string Shown(const TRecorder& r) {
        std::string buttons;
        // Button names always appear in the fixed order Start, Stop, Listen, Send, whatever order
        // they were enabled in; with none enabled the result holds "[]", as in "3 [] {} {}".
        for (const auto& [on, name] : {std::pair{r.StartEnabled(), "Start"}, std::pair{r.StopEnabled(), "Stop"},
                                       std::pair{r.ListenEnabled(), "Listen"}, std::pair{r.SendEnabled(), "Send"}})
            if (on) buttons += (buttons.empty() ? "" : " ") + std::string(name);
        // The state is printed as its number, so 0 is ready, 1 recording, 2 recorded, 3 listening
        // and 5 the state after a failed send, as the tests below expect.
        return std::to_string(r.State()) + " [" + buttons + "] {" + r.StatusLine() + "} {" + r.InfoLine() + "}";
    }
    std::unique_ptr<TRecorder> NewRecorder(std::vector<std::string> To = {"alice"}) {
        // The callback captures this, so a recorder must not outlive the fixture; it reads the
        // file at call time, which keeps the sent content checkable after the recorder deletes the
        // file.
        return std::make_unique<TRecorder>(*W.Host, std::move(To),
                                           [this](const std::vector<std::string>& Recipients, const std::string& File) {
                                               sendCalls_.push_back({Recipients, File, storetest::ReadFile(File)});
                                               return SendResult;
                                           });
    }
    std::string KBytes(const std::string& File) {
        // The size is cut down by integer division, so a 3000-byte file gives 3000 / 1024 = 2 and
        // reads "2 kbytes".
        return "Message file size is " + std::to_string(fs::file_size(File) / 1024) + " kbytes.";
    }

    // One entry per call of the send callback, including calls whose result was failure.
    struct TSendCall {
        std::vector<std::string> Recipients;
        std::string File;
        std::string Content;
    };
    lt::TLetterWorld W;
    // Tests set this to false to make the next send report a failed delivery.
    bool SendResult = true;
    std::vector<TSendCall> sendCalls_;
};

TEST_F(VoiceTest, TheRecorderGoesThroughItsStates) {
    // Gives the fake content to save, so the file after Stop is not empty.
    W.Host->FakeVoice.Recording.assign(3000, 'x');  // the fake saves whatever it is given
    auto recorder = NewRecorder();
    TRecorder& r = *recorder;
    EXPECT_EQ(Shown(r), "0 [Start] {Press Start to begin recording.} {}");
    r.Start();
    EXPECT_EQ(Shown(r), "1 [Stop] {Press Stop to end recording.} {}");
    EXPECT_TRUE(r.Ticking());
    // The duration shows whole seconds rounded down: 999 ms gives 0 seconds, and 999 + 1600 = 2599
    // ms gives 2 seconds.
    W.Host->ManualClock.Advance(std::chrono::milliseconds(999));
    r.Tick();
    EXPECT_EQ(r.InfoLine(), "Duration: 0 seconds");
    W.Host->ManualClock.Advance(std::chrono::milliseconds(1600));
    r.Tick();
    EXPECT_EQ(r.InfoLine(), "Duration: 2 seconds");
    r.Stop();
    const std::string file = r.RecordingFile();
    // The parent path plus a slash must equal TempDir, so TempDir is expected to end in a slash.
    EXPECT_EQ(fs::path(file).parent_path().string() + "/", W.Engine->TempDir);
    EXPECT_TRUE(fs::path(file).filename().string().starts_with("tmp"));
    EXPECT_EQ(fs::path(file).extension(), ".wav");
    EXPECT_EQ(Shown(r), "2 [Start Listen Send] {Press Send to encrypt and deliver.} {" + KBytes(file) + "}");
    // The device is closed only after the save, so closing comes last even on success.
    EXPECT_EQ(W.Host->FakeVoice.Calls, (std::vector<std::string>{"open", "record", "stop", "save", "close"}));
    EXPECT_FALSE(r.Ticking());
    r.Listen();
    EXPECT_EQ(Shown(r), "3 [] {} {}");
    EXPECT_EQ(W.Host->FakeVoice.Played, std::vector<std::string>{file});
    // Playback ends only when the fake is told to finish it; only then does the recorder go back
    // to rsRecorded.
    ASSERT_TRUE(W.Host->FakeVoice.FinishPlaying());
    EXPECT_EQ(r.State(), rsRecorded);
    // A new recording replaces the last one.
    r.Start();
    // Start deletes the previous file and clears the path before the new recording begins, not
    // when it ends.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(r.RecordingFile(), "");
    r.Stop();
    EXPECT_TRUE(fs::exists(r.RecordingFile()));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(VoiceTest, DeviceFailuresAreToldAndLeaveAUsableState) {
    struct {
        const char* step;
        const char* text;
        TRecorderState after;
    } const cases[] = {
        {"open", "Unable to open recording device.", rsReady},
        {"record", "Unable to start recording.", rsReady},
        {"stop", "Unable to stop recording.", rsReady},
        {"save", "Unable to save voice message.", rsReady},
        // The recording was saved whole: it can be heard and sent.
        {"close", "Unable to close recording device.", rsRecorded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        MessageService().Reset();
        // Exactly one named device step fails in each case; the rest succeed.
        W.Host->FakeVoice.Fail = {c.step};
        auto r = NewRecorder();
        r->Start();
        r->Stop();
        EXPECT_EQ(Errors(), std::vector<std::string>{c.text});
        EXPECT_EQ(r->State(), c.after);
        // The device is never left open, and a failed recording leaves no file.
        EXPECT_FALSE(W.Host->FakeVoice.IsOpen());
        // A file is kept only when the failure came after saving, that is at close.
        EXPECT_EQ(r->RecordingFile().empty(), c.after == rsReady);
        EXPECT_TRUE(r->StartEnabled());
        EXPECT_EQ(r->SendEnabled(), c.after == rsRecorded);
    }
    std::error_code error;
    // The error_code form makes a missing temp folder yield no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(W.Engine->TempDir, error))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(VoiceTest, ListeningEndsInTheRecordedStateWhateverHappens) {
    auto r = NewRecorder();
    r->Start();
    r->Stop();
    // A play failure shows the fake's own error text, yet the recorder still returns to
    // rsRecorded.
    W.Host->FakeVoice.Fail = {"play"};
    r->Listen();
    EXPECT_EQ(r->State(), rsRecorded);
    EXPECT_EQ(Errors(), std::vector<std::string>{"the fake device fails at play"});
    // A playing that ends after the recorder went reaches nothing.
    W.Host->FakeVoice.Fail.clear();
    r->Listen();
    // The recorder is destroyed while the fake is still playing, so the finish that follows must
    // not reach it.
    r.reset();
    EXPECT_TRUE(W.Host->FakeVoice.FinishPlaying());
}

TEST_F(VoiceTest, SendingGoesToTheRecipientsAndTheRecorderGoes) {
    // An empty recipient list is accepted at construction and only refused at Send.
    auto r = NewRecorder({});
    r->Start();
    r->Stop();
    r->Send();
    EXPECT_EQ(Errors(), std::vector<std::string>{"You have not selected any recipients"});
    EXPECT_EQ(r->State(), rsRecorded);
    // The refused send never reached the callback, so the state stays rsRecorded and nothing is
    // logged.
    EXPECT_TRUE(sendCalls_.empty());
    // The duplicate bob is dropped and the list sorted before sending, giving {"alice", "bob"} at
    // the check below.
    r->SetRecipients({"bob", "alice", "bob"});
    bool sent = false;
    r->OnSent = [&] { sent = true; };
    SendResult = false;
    r->Send();
    // A failed delivery leaves only Send enabled with both lines empty, and OnSent is not called.
    EXPECT_EQ(Shown(*r), "5 [Send] {} {}");
    EXPECT_FALSE(sent);
    SendResult = true;
    r->Send();
    EXPECT_TRUE(sent);
    // Two calls were logged: the failed one and the successful one.
    ASSERT_EQ(sendCalls_.size(), 2u);
    EXPECT_EQ(sendCalls_[1].Recipients, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(sendCalls_[1].File, r->RecordingFile());
    // The recording goes with the recorder, and so does an open device.
    const std::string file = r->RecordingFile();
    // Destroying the recorder deletes its recording file.
    r.reset();
    EXPECT_FALSE(fs::exists(file));
    auto recording = NewRecorder();
    recording->Start();
    // Destroying a recorder mid-recording closes the device.
    recording.reset();
    EXPECT_FALSE(W.Host->FakeVoice.IsOpen());
}

TEST_F(VoiceTest, WithoutARecordingDeviceTheRecorderSaysSoAndOffersNoStart) {
    W.Host->FakeVoice.HasDevice = false;
    // With open also set to fail, any attempt to open would queue an error, so the empty error
    // list shows that Start never reached the device.
    W.Host->FakeVoice.Fail = {"open"};
    auto r = NewRecorder();
    EXPECT_EQ(Shown(*r), "0 [] {} {No recording device was found.}");
    r->Start();
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(W.Host->FakeVoice.IsOpen());
    EXPECT_EQ(Shown(*r), "0 [] {} {No recording device was found.}");
}

TEST_F(VoiceTest, OneRecorderAtATimeAndItsWindowSendsAVoiceLetter) {
    TfrmRecord* form = ShowVoiceRecorder(nullptr, *W.Host, {"alice"});
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Record Voice Message");
    // Recipients are shown by display name, not by the id passed in.
    EXPECT_EQ(form->txtTo->text(), "Alice");
    EXPECT_FALSE(form->txtTo->isEnabled());
    // A second recorder is refused with an error while the first window is open.
    EXPECT_EQ(ShowVoiceRecorderTo(nullptr, *W.Host, "bob"), nullptr);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Only one voice recorder can be open at a time."});
    // The QPointer becomes null once the form is deleted, which is how the test sees the window
    // close after sending.
    QPointer<TfrmRecord> guard(form);
    // The host's Selection is what the select-recipients dialog returns, and it replaces the
    // recorder's recipients.
    W.Host->Selection = std::vector<std::string>{"alice", "bob"};
    form->btnSelectTo->click();
    EXPECT_EQ(form->txtTo->text(), "Alice, Bob");
    form->btnStart->click();
    EXPECT_TRUE(form->tmrDuration->isActive());
    EXPECT_FALSE(form->btnStart->isEnabled());
    form->btnStop->click();
    EXPECT_FALSE(form->tmrDuration->isActive());
    EXPECT_EQ(form->lblStatus->text(), "Press Send to encrypt and deliver.");
    // The recording is read before Send, because the window and its file go away after a
    // successful send.
    const std::string recording = storetest::ReadFile(form->Recorder().RecordingFile());
    form->btnSend->click();
    // FlushEvents lets the deferred deletion of the window run before the guard is checked.
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
    // Two letters with the body " " and the recording attached; one own copy
    // whose recording is enciphered under its own key.
    ASSERT_EQ(W.Host->Sent.size(), 2u);
    EXPECT_EQ(W.Host->Sent[0].Letter->Body->GetPlainText(), " ");
    EXPECT_EQ(W.Host->OfferedContent.at(0), std::vector<std::string>{recording});
    // Exactly one stored entry exists, the sender's own copy of the letter.
    auto entries = W.Engine->Messages->Entries();
    ASSERT_EQ(entries.size(), 1u);
    auto own = W.Engine->Messages->LoadMessage(*entries[0]);
    EXPECT_TRUE(IsVoiceMessage(*own));
    const auto* copy = static_cast<const TAttachment*>(own->Attachments->GetFirst());
    const std::string plain = W.Path("check.wav");
    // The own copy's attachment can only be read by deciphering it with that letter's
    // AttachmentsKey.
    DecryptFile(copy->Path, plain, own->AttachmentsKey);
    EXPECT_EQ(storetest::ReadFile(plain), recording);
    // The recorder is free again.
    TfrmRecord* next = ShowVoiceRecorderTo(nullptr, *W.Host, "bob");
    ASSERT_NE(next, nullptr);
    next->close();
}

TEST_F(VoiceTest, TheVoiceWindowPlaysADecipheredCopyAndDeletesIt) {
    const std::string wav = W.WriteFile("src/hello.wav", "RIFF-recording");
    TDispatchIdx* entry = W.Store("alice", {"me", "bob"}, " ", TDispatchType::dtReceived, false, {wav}, "peer-key");
    auto letter = W.Engine->Messages->LoadMessage(*entry);
    // A verified signature is what makes the panel show "OK" in green, RGB(0, 128, 0).
    letter->SignatureState = TSignatureState::ssVerified;
    TfrmVoiceMessage* form = TfrmVoiceMessage::CreateFor(nullptr, *W.Host, std::move(letter));
    EXPECT_EQ(form->windowTitle(), "Play Voice Message");
    EXPECT_EQ(form->txtFrom->text(), "Alice");
    // Recipients are listed sorted by display name, with the owner shown as "Me Myself".
    EXPECT_EQ(form->txtTo->text(), "Bob, Me Myself");
    EXPECT_EQ(form->pnlSignature->text(), "Encryption Signature: OK");
    EXPECT_EQ(form->pnlSignature->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    form->btnPlay->click();
    // Play stays disabled until the playback finishes or fails.
    EXPECT_FALSE(form->btnPlay->isEnabled());
    ASSERT_EQ(W.Host->FakeVoice.Played.size(), 1u);
    const std::string copy = W.Host->FakeVoice.Played[0];
    EXPECT_EQ(W.Host->FakeVoice.PlayedContent[0], "RIFF-recording");
    // The deciphered copy keeps the attachment's file name, though it lives elsewhere.
    EXPECT_EQ(fs::path(copy).filename(), "hello.wav");
    EXPECT_TRUE(fs::exists(copy));
    W.Host->FakeVoice.FinishPlaying();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(form->btnPlay->isEnabled());
    // A copy that cannot be played goes as well.
    W.Host->FakeVoice.Fail = {"play"};
    form->btnPlay->click();
    // A copy whose play failed is still handed to the device first, and deleted right after.
    EXPECT_FALSE(fs::exists(W.Host->FakeVoice.Played.at(1)));
    EXPECT_TRUE(form->btnPlay->isEnabled());
    EXPECT_EQ(Errors(), std::vector<std::string>{"the fake device fails at play"});
    // Reply goes to the sender and the others, through the recorder.
    EXPECT_EQ(form->Voice().ReplyRecipients(), (std::vector<std::string>{"alice", "bob"}));
    QPointer<TfrmVoiceMessage> guard(form);
    // Reply closes the voice window and opens a recorder addressed to those recipients.
    form->btnReply->click();
    FlushEvents();
    EXPECT_TRUE(guard.isNull());
    auto* recorder = FindWindow<TfrmRecord>("frmRecord");
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->Recorder().Recipients(), (std::vector<std::string>{"alice", "bob"}));
    recorder->close();
}

TEST_F(VoiceTest, AVoiceWindowClosedWhilePlayingStillDeletesItsCopy) {
    const std::string wav = W.WriteFile("src/v.wav", "RIFF");
    TDispatchIdx* entry = W.Store("alice", {"me"}, " ", TDispatchType::dtReceived, false, {wav}, "k");
    TfrmVoiceMessage* form = TfrmVoiceMessage::CreateFor(nullptr, *W.Host, *entry);
    form->btnPlay->click();
    const std::string copy = W.Host->FakeVoice.Played.at(0);
    form->close();
    FlushEvents();
    // The copy is deleted when playback finishes, even though the window that started it is
    // already gone.
    EXPECT_TRUE(W.Host->FakeVoice.FinishPlaying());
    EXPECT_FALSE(fs::exists(copy));
}

// ---- The files a recording becomes

TEST(VoiceFiles, AWrittenRecordingReadsBackInOurReaderAndInQts) {
    TWavFormat format;
    format.SampleRate = 11025;
    format.Channels = 1;
    format.BitsPerSample = 16;
    std::vector<uint8_t> samples;
    for (int i = 0; i < 11025; ++i) {  // one second of 440 Hz
        // An amplitude of 8000 fits in int16 with room to spare; sample i is sin(2π·440·i/11025).
        const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 11025.0));
        // Each 16-bit sample is stored little-endian, low byte first, giving 22050 bytes for one
        // second.
        samples.push_back(static_cast<uint8_t>(v & 0xFF));
        samples.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    const std::vector<uint8_t> bytes = WriteWav(format, samples);
    const TWavData back = ReadWav(bytes);
    EXPECT_EQ(back.Format.SampleRate, 11025u);
    EXPECT_EQ(back.Format.Channels, 1);
    EXPECT_EQ(back.Format.BitsPerSample, 16);
    EXPECT_EQ(back.Samples, samples);
    // 11025 frames at 11025 Hz make exactly 1000 ms.
    EXPECT_EQ(back.DurationMs(), 1000u);

    storetest::TempFolder dir;
    const std::string file = dir / "voice.wav";
    // Mode 0600 lets only the owner read and write the file.
    WriteBufferToFile(file, bytes, 0600);
    // Qt's own FFmpeg decoding, where the GStreamer elements are missing.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QAudioDecoder decoder;
    if (!decoder.isSupported()) GTEST_SKIP() << "Qt has no audio decoder here";
    decoder.setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    qint64 frames = 0;
    QAudioFormat decoded;
    bool finished = false;
    bool failed = false;
    // Each ready buffer is read and its frames are summed, so frames ends as the total decoded
    // length.
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, [&] {
        const QAudioBuffer buffer = decoder.read();
        decoded = buffer.format();
        frames += buffer.frameCount();
    });
    QObject::connect(&decoder, &QAudioDecoder::finished, [&] { finished = true; });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), [&] { failed = true; });
    decoder.start();
    QElapsedTimer timer;
    timer.start();
    while (!finished && !failed && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The test is skipped only when decoding failed before any frame; a failure after some frames
    // still fails the check below.
    if (failed && frames == 0) GTEST_SKIP() << "Qt's decoder cannot run here: " << decoder.errorString().toStdString();
    ASSERT_TRUE(finished);
    EXPECT_EQ(decoded.sampleRate(), 11025);
    EXPECT_EQ(decoded.channelCount(), 1);
    // 11025 decoded frames means the whole second came through.
    EXPECT_EQ(frames, 11025);
}

TEST(VoiceFiles, TheRealDeviceSaysWhetherItCanRecord) {
    const std::unique_ptr<IVoiceDevice> device = NewQtVoiceDevice();
    EXPECT_FALSE(device->IsOpen());
    // Only hosts without a recording device can check the failure path, so the test is skipped
    // elsewhere.
    if (device->CanRecord()) GTEST_SKIP() << "a recording device exists here";
    // Open throws and leaves the device closed.
    EXPECT_THROW(device->Open(), Exception);
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(VoiceTest, ALetterWhoseCopyCannotBeDecipheredPlaysNothingAndLeavesNothing) {
    const std::string wav = W.WriteFile("src/hello.wav", "RIFF-recording");
    TDispatchIdx* entry = W.Store("alice", {"me"}, " ", TDispatchType::dtReceived, false, {wav}, "peer-key");
    auto letter = W.Engine->Messages->LoadMessage(*entry);
    // Deleting the enciphered attachment makes deciphering fail before anything is played.
    fs::remove(static_cast<const TAttachment*>(letter->Attachments->GetFirst())->Path);
    TVoiceMessage voice(*W.Host, std::move(letter));
    voice.Play();
    EXPECT_EQ(Errors(), std::vector<std::string>{"Missing input file"});
    EXPECT_TRUE(W.Host->FakeVoice.Played.empty());
    // Play stays enabled after the failure, so the user can try again.
    EXPECT_TRUE(voice.PlayEnabled());
    std::error_code error;
    // No half-written deciphered copy may remain in the temp folder.
    for (const auto& file : fs::directory_iterator(W.Engine->TempDir, error))
        ADD_FAILURE() << "left behind: " << file.path();
}

TEST_F(VoiceTest, EveryLetterWindowShowsItsHelpPageOnF1) {
    TDispatchIdx* entry = W.Store("alice", {"me"}, " ", TDispatchType::dtReceived, false, {W.WriteFile("a.wav", "x")});
    // Each window is paired with the help topic its F1 action must ask the host for.
    std::vector<std::pair<QWidget*, std::string>> windows = {
        {TfrmMessage::CreateNew(nullptr, *W.Host, {"alice"}), "500"},
        {TfrmMessageList::CreateNew(nullptr, *W.Host), "540"},
        {ShowVoiceRecorderTo(nullptr, *W.Host, "alice"), "560"},
        {TfrmVoiceMessage::CreateFor(nullptr, *W.Host, *entry), "560"},
    };
    for (const auto& [window, topic] : windows) {
        SCOPED_TRACE(window->objectName().toStdString());
        W.Host->Help.clear();
        // The action is triggered directly rather than by a key event, so no focus or key delivery
        // is needed.
        for (QAction* action : window->actions())
            if (action->shortcut() == QKeySequence(QKeySequence::HelpContents)) action->trigger();
        EXPECT_EQ(W.Host->Help, std::vector<std::string>{topic});
        window->close();
    }
    // Closed windows are deleted here, before the fixture and its world are torn down.
    FlushEvents();
}

}  // namespace
