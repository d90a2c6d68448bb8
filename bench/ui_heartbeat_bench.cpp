// How long the interface thread goes unanswered while long work runs: a timer
// on it beats every 5 ms, and each job reports the longest gap between two
// beats ("gap_ms"; the windows should stay answering, 100 ms at most). The
// jobs, at the sizes users reach: deciphering a 256 MiB attachment to save it
// and to open it, "Compact" of a history of 10,000 letters, the passphrase
// change's re-key of the same, the start of the connection to a server whose
// name the resolver cannot answer (an offline start), and the screen-saver
// check. The references do
// the same deciphering and re-key on the interface thread itself, as the
// windows did before, and show the gap that makes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Smoke.h"
#include "WindowsBenchMain.h"
#include "client/ClientClasses.h"
#include "client/ClientGlobals.h"
#include "client/EngineTesting.h"
#include "client/FriendMgr.h"
#include "client/MessageMgr.h"
#include "client/OptionsMgr.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/Letter.h"
#include "messaging/RichMessage.h"
#include "messaging/User.h"
#include "platform/TempFolder.h"
#include "ui/common/ClientData.h"
#include "ui/common/MessageService.h"
#include "ui/common/ProgressForm.h"
#include "ui/dialogs/DetailsForms.h"
#include "ui/letters/LetterHost.h"
#include "ui/letters/MessageList.h"
#include "ui/letters/MessageWindow.h"
#include "ui/main/MainForm.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const int64_t kAttachmentBytes = FullOrSmoke(int64_t(256) << 20, int64_t(1) << 20);
const int kLetters = FullOrSmoke(10000, 100);
const std::string kPassphrase = "benchmark passphrase";

// Runs Job from the interface thread's event loop, the heartbeat going, and
// keeps the loop running for Settle afterwards (for work that answers later);
// the longest gap between beats in milliseconds.
double LongestGapMs(const std::function<void()>& Job, std::chrono::milliseconds Settle = std::chrono::milliseconds(20)) {
    std::vector<Clock::time_point> beats;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] { beats.push_back(Clock::now()); });
    QEventLoop loop;
    beat.start();
    QTimer::singleShot(20, [&] {
        Job();
        QTimer::singleShot(Settle, &loop, &QEventLoop::quit);
    });
    loop.exec();
    beat.stop();
    double longest = 0;
    for (size_t i = 1; i < beats.size(); ++i)
        longest = std::max(longest, std::chrono::duration<double, std::milli>(beats[i] - beats[i - 1]).count());
    return longest;
}

// The desktop's viewer is not started.
class BenchHost final : public TLetterHost {
public:
    using TLetterHost::TLetterHost;
    void ShellOpen(const std::string&) override {}
};

struct Fixture {
    Fixture() {
        RegisterClientClasses();
        // "Compact" asks first; a failure would make a figure meaningless.
        MessageService().SetModalRunner([](const TErrorDescriptor& Message) {
            if (Message.Caption != "Compact messages") std::fprintf(stderr, "%s\n", Message.Text.c_str());
            return mrOK;
        });
        engine = std::make_unique<TClientEngine>(TEngineConfig{dir, {}}, events);
        const std::string key = HashString(kPassphrase);
        engine->Options->Update([&](TOptions& o) { o.Passphrase = key; });
        engine->Identity = std::make_unique<TUser>();
        engine->Identity->UserID = "me";
        engine->ReplaceUserKey(std::make_unique<TKey>(512));
        TWispStreamer::SaveDataFile(dir + "identity.dat", engine->Identity.get(), key);
        engine->Friends = std::make_unique<TFriendMgr>(dir + "friends.dat", key);
        engine->Friends->Save();
        FillStore(key);
        host = std::make_unique<BenchHost>(*engine);
        MakeAttachment();
    }

    // The body written in one go, then the index once: adding the letters one
    // by one would rewrite the index each time.
    void FillStore(const std::string& Key) {
        engine->Messages = TMessageMgr::Open(dir + "messages.idx", dir + "messages.dat", Key);
        std::ofstream body(dir + "messages.dat", std::ios::binary | std::ios::app);
        int64_t offset = 0;
        std::mt19937 random(3);
        for (int i = 0; i < kLetters; ++i) {
            std::string text = "Letter " + std::to_string(i) + ":";
            for (int w = 0; w < 40; ++w) text += " word" + std::to_string(random() % 1000);
            const auto rich = TRichMessage::CreateText(text);
            TDispatchStore letter("alice", rich.get(), TDispatch::OneRecipient("me").get());
            const std::vector<uint8_t> data = letter.PackSymmetric(Key);
            body.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            auto entry = TDispatchIdx::CreateFromStore(letter);
            entry->Offset = static_cast<int32_t>(offset);
            entry->Size = static_cast<int32_t>(data.size());
            offset += static_cast<int64_t>(data.size());
            engine->Messages->Add(entry.release());
        }
        body.close();
        engine->Messages->Save();
    }

    // A received letter whose one attachment lies enciphered, 256 MiB plain.
    void MakeAttachment() {
        const std::string plain = dir + "plain.bin";
        {
            std::ofstream out(plain, std::ios::binary);
            std::vector<char> block(1 << 20);
            std::mt19937 random(5);
            for (char& c : block) c = static_cast<char>(random());
            for (int64_t written = 0; written < kAttachmentBytes; written += static_cast<int64_t>(block.size()))
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        attachment = dir + "att.dat";
        EncryptFile(plain, attachment, attachmentKey);
        fs::remove(plain);
    }

    std::unique_ptr<TDispatchStore> Letter() const {
        const auto rich = TRichMessage::CreateText("attached");
        auto letter = std::make_unique<TDispatchStore>("alice", rich.get(), TDispatch::OneRecipient("me").get());
        letter->AttachmentsKey = attachmentKey;
        letter->Attachments = NewAttachmentList();
        letter->Attachments->Add(
            std::unique_ptr<TObject>(std::make_unique<TAttachment>(attachment, kAttachmentBytes, "big.bin")));
        return letter;
    }

    TScratchFolder folder{"heartbeat_bench"};
    const std::string dir = folder.Path();
    enginetest::NoEvents events;
    std::unique_ptr<TClientEngine> engine;
    std::unique_ptr<BenchHost> host;
    std::string attachment;
    const std::string attachmentKey = "attachment key";
};

Fixture& F() {
    static Fixture f;
    return f;
}

// Runs a job each iteration: its gap is the figure. Cleanup (removing what
// the job wrote) runs outside the heartbeat's watch.
void Report(benchmark::State& state, const std::function<void()>& Job,
            std::chrono::milliseconds Settle = std::chrono::milliseconds(20),
            const std::function<void()>& Cleanup = {}) {
    double longest = 0;
    for (auto _ : state) {
        longest = std::max(longest, LongestGapMs(Job, Settle));
        state.PauseTiming();
        if (Cleanup) Cleanup();
        state.ResumeTiming();
    }
    state.counters["gap_ms"] = longest;
}

void BM_SaveAttachment(benchmark::State& state) {
    Fixture& f = F();
    TMessageWindow window(*f.host, TMessageMode::Read);
    window.InitRead(f.Letter());
    const std::string out = f.dir + "saved/";
    fs::create_directories(out);
    Report(
        state, [&] { window.SaveAttachments({f.attachment}, out); }, std::chrono::milliseconds(20),
        [&] { fs::remove(out + "big.bin"); });
}

void BM_OpenAttachment(benchmark::State& state) {
    Fixture& f = F();
    TMessageWindow window(*f.host, TMessageMode::Read);
    window.InitRead(f.Letter());
    Report(
        state, [&] { window.OpenAttachments({f.attachment}); }, std::chrono::milliseconds(20),
        [&] {
            for (const std::string& copy : window.TempFiles()) TLetterHost::RemoveTempCopy(copy);
        });
}

void BM_Reference_DecipherOnTheInterfaceThread(benchmark::State& state) {
    Fixture& f = F();
    Report(
        state, [&] { DecryptFile(f.attachment, f.dir + "direct.bin", f.attachmentKey); },
        std::chrono::milliseconds(20), [&] { fs::remove(f.dir + "direct.bin"); });
}

void BM_CompactHistory(benchmark::State& state) {
    Fixture& f = F();
    Report(state, [&] {
        TMessageList history(*f.host);
        history.Fill();
        history.Compact();
    });
    state.counters["letters"] = f.engine->Messages->Count();
}

void BM_ChangePassphrase(benchmark::State& state) {
    Fixture& f = F();
    TDetailsHost details(*f.engine, nullptr);
    bool forth = true;
    Report(state, [&] {
        TfrmNewPassphrase dialog(details);
        dialog.txtOld->setText(QString::fromStdString(forth ? kPassphrase : kPassphrase + "2"));
        dialog.txtNew->setText(QString::fromStdString(forth ? kPassphrase + "2" : kPassphrase));
        dialog.txtCheck->setText(dialog.txtNew->text());
        dialog.btnOK->click();
        forth = !forth;
    });
    state.counters["letters"] = f.engine->Messages->Count();
}

void BM_Reference_ReKeyOnTheInterfaceThread(benchmark::State& state) {
    Fixture& f = F();
    Report(state, [&] {
        auto result = TMessageMgr::ReKey(*f.engine->Messages, f.engine->Messages->Key());
        f.engine->Messages = std::move(result.Store);
    });
    state.counters["letters"] = f.engine->Messages->Count();
}

void BM_StartRouterOffline(benchmark::State& state) {
    Fixture& f = F();
    // A name under a domain that never resolves: the lookup fails however
    // long the resolver takes to say so.
    f.engine->Options->Update([](TOptions& o) { o.Network.ServerAddress = "server.quietbird.invalid"; });
    Report(
        state, [&] { f.engine->StartRouter(); }, std::chrono::milliseconds(300), [&] { f.engine->StopRouter(); });
}

void BM_ScreenSaverCheck(benchmark::State& state) {
    TSystemDesktop desktop;
    // The answer comes later: the loop goes on past the longest wait for it.
    Report(state, [&] { benchmark::DoNotOptimize(desktop.IsScreenSaverRunning()); }, std::chrono::milliseconds(700));
}

BENCHMARK(BM_SaveAttachment)->Iterations(FullOrSmoke(3, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAttachment)->Iterations(FullOrSmoke(3, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_DecipherOnTheInterfaceThread)
    ->Iterations(FullOrSmoke(3, 1))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactHistory)->Iterations(FullOrSmoke(3, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangePassphrase)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_ReKeyOnTheInterfaceThread)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartRouterOffline)->Iterations(FullOrSmoke(3, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenSaverCheck)->Iterations(FullOrSmoke(3, 1))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunWindowsBenchmarks(argc, argv);
}
