/*
 * Holds the tip texts as a fixed table of title and body views and renders one on request. The
 * table's size is kTipCount, so adding a tip means raising that constant too; more entries than it
 * fail to compile. Numbers run from 1, so tip N is entry N - 1. Titles repeat, so only the number
 * tells tips apart.
 */
#include "ui/main/TipStrings.h"

#include <array>
#include <string_view>

#include "platform/Exception.h"

namespace {

// Views of string literals, so the table needs no allocation and lives for the whole program.
struct TTip {
    std::string_view Title;
    std::string_view Body;
};

// The order is the numbering TTipOfTheDay stores as the last tip seen; reordering changes which
// tip a saved number continues from.
constexpr std::array<TTip, kTipCount> kTips = {{
    {"Forums",
     "Open forums are chats that anyone may find and join. Use Find A Forum to search them by title or "
     "description, or start one of your own and let others come to you."},
    {"Aliases",
     "You can give each friend a name of your own choosing. Open a friend's details and type an alias; only "
     "you see it, and the list can be sorted and shown by alias, login ID or full name."},
    {"Attachments",
     "Files you attach to a letter travel straight from your computer to your friend's, encrypted with a key "
     "that only the letter carries. The server never sees them."},
    {"Hiding your id",
     "If you would rather not be found by people searching the directory, turn off publishing of your ID in "
     "the options. Friends who already know your ID can still reach you."},
    {"DND",
     "Do Not Disturb keeps the sounds, pop-ups and spoken alerts quiet while you work. Your friends see that "
     "you are busy, and letters still arrive and wait for you."},
    {"Signatures",
     "Letters can be signed with your message keys. The status bar of a received letter tells you whether its "
     "signature is good, bad or missing, so you know it really came from your friend."},
    {"Key Size",
     "Bigger message keys are harder to break but slower to make and use. You can replace your keys with "
     "stronger ones at any time; your friends pick up the new keys as they connect."},
    {"Drag-n-Drop",
     "Drop files from your file manager onto a friend in the list to start a letter with those files "
     "attached, or onto an open letter to add them."},
    {"Support",
     "If something does not work as you expect, the Help menu takes you to the help pages and the forums, "
     "where other users and the developers answer questions."},
    {"Attachments",
     "An attachment stays on your computer until your friend picks it up, so keep Tavo Quietbird running "
     "until it has been fetched. Closing the window only hides it in the tray."},
    {"Tips",
     "You can turn these tips off by clearing \\iShow tips on startup\\i below, and turn them on again later "
     "in the options."},
    {"Closing/Hiding",
     "Closing the friends window does not end the program: it keeps running in the tray so letters still "
     "reach you. Use Logoff from the menu to really quit."},
    {"Help",
     "Press F1 in any window to open the help page about that window."},
    {"Message Keys v.s. Passphrase",
     "Your passphrase protects the files on this computer; your message keys protect what travels between "
     "you and your friends. Changing one does not change the other."},
    {"Attachments",
     "Attachments you open are deciphered into a temporary folder that is emptied when the program ends. Use "
     "Save to keep a copy wherever you like."},
    {"Voice Messages",
     "Record a voice message and send it like a letter. It is encrypted the same way, and your friend can "
     "play it and reply with a voice message of their own."},
    {"Message History",
     "Every letter, chat transcript and message of the day is kept in the Message History. Sort by any "
     "column, search the text, and compact the history to reclaim space."},
    {"Offline Messages",
     "Letters to friends who are offline wait on the server, still encrypted, and are delivered the moment "
     "they come online."},
    {"Shortcuts",
     "Ctrl+S sends the letter you are writing, Ctrl+R replies to the one you are reading, and Enter starts a "
     "search in the search windows."},
    {"Attachments",
     "Friends running older versions of the program do not see voice messages or attachments. Ask them to "
     "update if your files never seem to arrive."},
}};

}  // namespace

std::string TipText(int32_t Number) {
    // The range is checked first, so 0, -1 or 21 raise EConvertError with the number in the
    // message, for example No tip 21.
    if (Number < 1 || Number > kTipCount) throw EConvertError("No tip " + std::to_string(Number));
    const TTip& tip = kTips[static_cast<size_t>(Number - 1)];
    // Tip 1 comes out as backslash-b, Forums, backslash-b, two backslash-r pairs, then its body;
    // backslash pairs inside a body, as in tip 11, pass through unchanged for SetRichText to read.
    return "\\b" + std::string(tip.Title) + "\\b\\r\\r" + std::string(tip.Body);
}
