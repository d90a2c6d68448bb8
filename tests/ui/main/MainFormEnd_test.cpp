// The main window's end over a real engine logged in to the loopback server,
// the engine's events reaching the window as the program's do: a new key pair
// has been sent, and the end of the session comes before its answer was
// handled. The key identity.dat keeps must be the one the server logs in with.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "client/ClientRouter.h"
#include "crypto/CryptUtils.h"
#include "crypto/Keys.h"
#include "crypto/WispStreamer.h"
#include "messaging/Friends.h"
#include "messaging/UdpTesting.h"
#include "messaging/User.h"
#include "ui/common/EngineEventSink.h"
#include "ui/common/EnginePort.h"
#include "ui/common/ProgramEnd.h"
#include "ui/dialogs/DetailsForms.h"
#include "ui/dialogs/DialogTesting.h"
#include "ui/main/MainForm.h"
#include "ui/main/MainFormMenus.h"
#include "ui/main/MainTesting.h"

namespace {

using namespace clienttest;
using namespace std::chrono_literals;

// Far from the engine's other waits on the clock, so the end's is told apart.
constexpr std::chrono::milliseconds kAnswerWait{37017};

// "alice" logged in on a clock that moves only when the test moves it, her
// main window online and fed by her engine's events.
struct TOnlineWindow {
    explicit TOnlineWindow(TLoopbackServer& Server) {
        TClientTimings timings = ManualTimings(Clock);
        timings.KeyAnswerWait = kAnswerWait;
        Alice = OnlineClient(Server, "alice", 1, timings);
        GiveUserData(Alice->Engine, {});
        Port = std::make_unique<TEnginePort>(Alice->Engine);
        Main = std::make_unique<TfrmMain>(*Port, Desktop, Speech, Pause, std::make_unique<TFakeTray>(Tray));
        Sink.SetReceiver(Main.get());
        Main->Controller().Handle(ev::LoggedIn{});
        ev::FriendStates states;
        states.States = std::make_unique<TLinkedList>(&TFriendState::StaticClass(), coOwner);
        Main->Controller().Handle(std::move(states));
    }
    ~TOnlineWindow() {
        Alice->Events.ForwardTo(nullptr);
        Sink.SetReceiver(nullptr);
        Main.reset();
    }

    // The engine's events go to the window from now on, those queued first.
    void FeedWindow() { Alice->Events.ForwardTo(&Sink); }

    // Ends the session as a signal does and runs the program's loop until the
    // end is over. Once the end waits on the clock for the key's answer,
    // AtWait runs off the interface thread; unless the end is over within a
    // minute after that, the clock then moves past the wait. True when the
    // end waited.
    bool End(const std::function<void()>& AtWait) {
        const auto until = Clock.Now() + kAnswerWait;
        std::atomic<bool> over{false}, waited{false};
        std::thread mover([&] {
            while (!over) {
                if (!Clock.WaitForSleeper(until, 10ms)) continue;
                waited = true;
                if (AtWait) AtWait();
                for (int i = 0; i < 6000 && !over; ++i)
                    std::this_thread::sleep_for(10ms);
                Clock.Advance(kAnswerWait);
                return;
            }
        });
        Main->EndSession();
        EXPECT_EQ(Main->Exec(), 0);
        over = true;
        mover.join();
        return waited;
    }

    std::string StoredKeyText() const {
        auto identity = TWispStreamer::LoadDataFile<TUser>(Alice->Engine.AppDir() + "identity.dat",
                                                           HashString(kPassphrase));
        return identity && identity->Key ? identity->Key->Public->AsText() : "";
    }

    plat::ManualClock Clock;
    std::unique_ptr<TTestClient> Alice;
    std::unique_ptr<TEnginePort> Port;
    maintest::TFakeDesktop Desktop;
    maintest::TFakeSpeech Speech;
    TNoPause Pause;
    TFakeTray::State Tray;
    TQtEngineEvents Sink;
    std::unique_ptr<TfrmMain> Main;
};

class MainFormEndTest : public TUiTest {};

TEST_F(MainFormEndTest, TheEndOfTheSessionTakesTheAnswerToANewKeyOrWaitsForItABoundedTime) {
    const std::string oldKey = TestKey(1)->Public->AsText();
    const std::string newKey = TestKey(4)->Public->AsText();
    enum class TAnswer { Queued, DuringTheWait, Never, Refused };
    const struct {
        const char* Name;
        TAnswer Answer;
        bool Waits;
        bool Taken;  // by the server, and so into identity.dat
    } cases[] = {
        {"the answer queued before the end", TAnswer::Queued, false, true},
        {"the answer arriving during the wait", TAnswer::DuringTheWait, true, true},
        {"a refusal arriving during the wait", TAnswer::Refused, true, false},
        {"no answer: the end comes after the wait", TAnswer::Never, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetProgramEnd();
        TLoopbackServer server{FastServerConfig()};
        server.Start();
        TOnlineWindow window(server);
        ASSERT_TRUE(window.Alice->Engine.Router);
        TDetailsHost& host = window.Main->Menus().Details();

        std::function<void()> atWait;
        switch (c.Answer) {
            case TAnswer::Queued:
                host.SendKey(CopyOfKey(*TestKey(4)));
                ASSERT_TRUE(
                    udptest::WaitUntil([&] { return window.Alice->Events.Count<ev::KeyUpdated>() == 1; }));
                break;
            case TAnswer::Refused:
                server.State().OverrideStatus(cmd::UpdateKey, 3, 1);
                [[fallthrough]];
            case TAnswer::DuringTheWait:
                server.Stall();
                host.SendKey(CopyOfKey(*TestKey(4)));
                ASSERT_TRUE(udptest::WaitUntil([&] { return server.Held() > 0; }));
                atWait = [&] { server.Release(); };
                break;
            case TAnswer::Never:
                server.State().DropReplies(cmd::UpdateKey, 1);
                host.SendKey(CopyOfKey(*TestKey(4)));
                atWait = [&] { window.Clock.Advance(kAnswerWait); };
                break;
        }
        window.FeedWindow();
        EXPECT_EQ(window.End(atWait), c.Waits);

        EXPECT_EQ(host.KeyPending(), c.Answer == TAnswer::Never);
        EXPECT_EQ(window.Main->Controller().State(), csLoggingOff);
        EXPECT_FALSE(window.Alice->Engine.Router) << "the end went on to the shutdown";
        // Lost only when the server took the key and its answer never came.
        EXPECT_EQ(server.State().KeyTextOf("alice"), c.Taken || c.Answer == TAnswer::Never ? newKey : oldKey);
        EXPECT_EQ(window.StoredKeyText(), c.Taken ? newKey : oldKey);
        MessageService().Reset();
    }
}

}  // namespace
