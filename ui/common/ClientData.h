#pragma once
// The program's pictures: the wizards' picture and icon, the message kinds,
// the splash, the tip of the day, the progress window and the tray's presence
// icons. They are painted here rather than loaded, so every picture is our own
// and scales with the screen; each call paints a new copy.
#include <QIcon>
#include <cstdint>
#include <QPixmap>

#include "client/EngineEvents.h"
#include "ui/common/MessageService.h"

// The wizards' picture (164 x 314) and header icon (48 x 48).
QPixmap WizardImage();
QPixmap WizardIcon();
// The message window's 48 x 48 picture of each kind.
QPixmap MessagePicture(TMessageKind Kind);
// The splash window's background (287 x 307).
QPixmap SplashPicture();
// The about box's picture (289 x 308), with a white ground for its texts
// at (14, 226, 261, 66).
QPixmap AboutPicture();
// The tip of the day's picture and the progress window's (48 x 48 each).
QPixmap TipPicture();
QPixmap ProgressPicture();
// The menus' pictures, 16 x 16: four for each kind below (plain, selected,
// checked, selected and checked), so a kind's first picture is its value
// times four.
enum class TMenuPicture : int32_t {
    DoNotDisturb, Options, Network, Key, Passphrase, About, Help, Logoff, Debug, AddFriend, Details, Delete,
    Ignore, IgnoreList, FindPerson, Invite, Message, Chat, Voice, Email, Forum, FindForum, WebPage, History,
    Show, Choice, Colour, Send, Reply, Attach, Save, Open, Count
};
int32_t MenuPictureIndex(TMenuPicture Kind);
QPixmap MenuPicture(int32_t Index);
// The friends list's pictures, 16 x 16: a friend offline, online, not to be
// disturbed and away (0 to 3), then the same with a strong key (4 to 7).
QIcon FriendIcon(int32_t Index);
// The strip at the foot of the main window.
QPixmap MainStripPicture(int Width, int Height);
// The tray icon for the client's presence (Connecting, Starting and Logging
// off look offline).
QIcon PresenceIcon(TClientState State);
// The history window's pictures of an entry, by its index (0 to 7): letters
// read and unread, sent copies, chat transcripts, messages of the day read and
// unread, and the two kinds of entry nothing writes.
QIcon HistoryIcon(int32_t Index);
// The program's own icon.
QIcon ProgramIcon();
