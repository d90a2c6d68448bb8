/*
 * Declares the message table once, as the X-macro TQ_MESSAGE_TABLE, and expands it twice: into the
 * TMsg enumeration below and into the lookup array of strings.cpp. Because of this, each
 * enumerator's value is its row's index in that array. Each X line gives a name, a C++ string
 * literal and a markup flag. Callers pass a TMsg to MsgText, MsgIsMarkup or MsgName, or to
 * FormatMsg to fill its placeholders. Adding a message takes one X line inside the macro; the
 * enumerator and the row follow from it, and MsgCount grows with them.
 */
#pragma once
// The message table: every text the user interface shows that is not a literal
// at its place of use, looked up by name. The engine's wizards bring their own
// texts with their pages (client/WizardPages.h). Texts with "%s", "%d" and "%0:d"
// placeholders are formatted with FormatMsg. A few texts are written in the
// light markup of SetRichText ("\b", "\i", "\r"); MsgIsMarkup tells which, so
// every other text is shown exactly as it is, backslashes and all.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Format.h"

// X(name, text, markup)
#define TQ_MESSAGE_TABLE(X) \
    /* message store */ \
    X(sAttachmentsLost, "Some of the attachments could not be moved and have been lost", false) \
    /* presence captions */ \
    X(sConnecting, "Connecting...", false) \
    X(sLoggingOff, "Logging off...", false) \
    X(sOnline, "Online", false) \
    X(sStarting, "Starting", false) \
    X(sDoNotDisturb, "Do Not Disturb", false) \
    X(sAway, "Away", false) \
    /* client worker */ \
    X(sAttachmentRetrieveFailed, "A message from %s has arrived with an attachment, but attempts to retrieve the attachment from them have failed.", false) \
    /* main window */ \
    X(sBadExeFormat, "Incorrect EXE format in '%s'", false) \
    X(sUnknownError, "Unknown error", false) \
    X(sFriendKeyUpdated, "A friend of yours - %s - has updated their security keys.", false) \
    X(sOutOfMemory, "Out of memory", false) \
    X(sFileNotFound, "File '%s' not found", false) \
    X(sDirectoryNotFound, "Directory not found for '%s'", false) \
    X(sVersionShort, "Version %0:d.%1:d", false) \
    X(sUnconfirmedLetters, "These letters have not reached the server yet, although the history shows them as sent:\r\n\r\n%s\r\nIf the program ends now, they are lost. Log off anyway?", false) \
    X(sMoreUnconfirmedLetters, "and %d more", false) \
    X(sQuitWithPending, "There are messages waiting to go to the server or message attachments waiting to be picked up. Are you sure you want to quit?", false) \
    X(sDeleteFriend, "Delete this friend?", false) \
    X(sDeleteFriends, "Delete these %d friends?", false) \
    X(sDeleteFriendsCaption, "Delete Friends", false) \
    X(sFriendAccepted, "%s has accepted you as a friend, and has been added to your friendship list.", false) \
    X(sFriendAcceptedWeakKey, "%s has accepted you as a friend, and has been added to your friendship list. Be warned that their key is low or medium strength.", false) \
    X(sFriendRefused, "%s has not accepted your friendship.", false) \
    X(sStartupError, "Error during startup", false) \
    X(sStartingUp, "Starting up", false) \
    X(sLoggingOn, "Logging on", false) \
    X(sInitializing, "Initializing", false) \
    /* message service */ \
    X(sMessageRepeated, "This message was repeated %0:d times", false) \
    /* debug window */ \
    X(sDebugAdding, "Adding %s", false) \
    X(sDebugLogin, "Login %d", false) \
    X(sDebugPing, "Ping %d", false) \
    X(sDebugMessage, "Message %d", false) \
    X(sDebugAddFailed, "Failed to add user %s", false) \
    X(sDebugAddUserCaption, "Debug Add User", false) \
    /* chat window */ \
    X(sChatSessionCaption, "Chat Session - Moderator: %s", false) \
    X(sOpenForumCaption, "Open Forum: %s", false) \
    X(sEndOfChat, "End of chat: %s", false) \
    X(sLeavesChat, "%s leaves the chat", false) \
    X(sLeavesForum, "%s leaves the forum", false) \
    X(sJoinsChat, "%s joins the chat", false) \
    X(sJoinsForum, "%s joins the forum", false) \
    X(sChatClosed, "This chat session moderated by %s is now closed.", false) \
    X(sRemovedFromChat, "You have been removed from the chat session moderated by %s.", false) \
    /* message window */ \
    X(sSendProblem, "Problem sending message", false) \
    X(sNoAttachmentsViaProxy, "This version of Tavo Quietbird does not support sending files, attachments and voice messages if you are using a proxy server. You can still receive files.", false) \
    X(sFirewallAttachments, "Please note that if you are behind a firewall, it may be impossible to send attachments as it requires the recipient to connect to you to retrieve them.\\r\\rIt is still possible to receive them.", true) \
    X(sSendAttachments, "Send Attachments", false) \
    X(sMessageFrom, "Message From %s", false) \
    X(sChatSession, "A Chat Session", false) \
    X(sReplyTo, "Reply to %s", false) \
    X(sSigningEncrypting, "Signing and Encrypting...", false) \
    X(sSendDone, "Done", false) \
    X(sNotSentToAnyone, "The message was not sent to anyone.", false) \
    X(sTempFileLocked, "A temp file in the 'Tavo Quietbird\\Temp' directory is locked by another application. This file is unencrypted and needs to be deleted.", false) \
    X(sNotYourFriend, "%s is not your friend yet. You cannot send them a message.", false) \
    X(sNewMessage, "New Message", false) \
    X(sSigningEncryptingProgress, "Signing and encrypting...", false) \
    X(sSaving, "Saving...", false) \
    X(sSending, "Sending...", false) \
    X(sSendFailedTo, "The message could not be sent to %s.", false) \
    X(sSaveFolderPrompt, "Select a directory to decrypt the selected files into:", false) \
    X(sReplaceFile, "The file '%s' already exists. Do you want to replace it?", false) \
    X(sSaveAttachments, "Save Attachments", false) \
    X(sDecryptingAttachments, "Decrypting attachments...", false) \
    X(sPropertiesFor, "Properties for %s", false) \
    /* message list window */ \
    X(sMessageHistory, "Message History", false) \
    X(sUnreadCount, "Unread: %d", false) \
    X(sTotalMessages, "Total Messages: %d", false) \
    X(sNoSearchKey, "You need to provide a search key", false) \
    X(sNoMoreMatches, "No more matching messages were found", false) \
    X(sMessageCorrupt, "This message is corrupt", false) \
    X(sCompactWarning, "Compacting cleans up deleted messages. Ensure that you do not have any files open in the attachments directory before beginning.", false) \
    X(sCompactCaption, "Compact messages", false) \
    X(sCompacting, "Compacting messages...", false) \
    /* voice messages */ \
    X(sPressStart, "Press Start to begin recording.", false) \
    X(sPressStop, "Press Stop to end recording.", false) \
    X(sPressSend, "Press Send to encrypt and deliver.", false) \
    X(sMessageFileSize, "Message file size is %d kbytes.", false) \
    X(sOneRecorderOnly, "Only one voice recorder can be open at a time.", false) \
    X(sDuration, "Duration: %d seconds", false) \
    X(sOpenDeviceFailed, "Unable to open recording device.", false) \
    X(sRecordFailed, "Unable to start recording.", false) \
    X(sStopFailed, "Unable to stop recording.", false) \
    X(sSaveVoiceFailed, "Unable to save voice message.", false) \
    X(sCloseDeviceFailed, "Unable to close recording device.", false) \
    X(sNoRecordingDevice, "No recording device was found.", false) \
    X(sRecordVoiceCaption, "Record Voice Message", false) \
    X(sPlayVoiceCaption, "Play Voice Message", false) \
    X(sListSeparator, ", ", false) \
    X(sSelectRecipients, "Select the recipients.", false) \
    X(sNoRecipients, "You have not selected any recipients", false) \
    X(sSignatureOK, "Encryption Signature: OK", false) \
    X(sSignatureBad, "Encryption Signature: BAD", false) \
    X(sSignatureUnknown, "Encryption Signature: Unknown signature", false) \
    X(sSignatureNotPresent, "Encryption Signature: Not present", false) \
    X(sSignatureSystem, "Encryption Signature: System Message", false) \
    /* chat and forum dialogs */ \
    X(sCreatingForum, "Creating Open Forum...", false) \
    X(sCallingFriends, "Calling Your Friends...", false) \
    X(sSelectChatters, "Select the chatters.", false) \
    X(sInviteOffline, "%s is not currently online. Do you still want to invite them?", false) \
    X(sAddingChatters, "Adding New Chatters", false) \
    X(sRequestChat, "Request A Chat", false) \
    X(sAdd, "Add", false) \
    X(sStart, "Start", false) \
    X(sAlreadyMember, "%s is already a member of this chat.", false) \
    X(sChatInvitation, "'%s' would like you to join a chat!", false) \
    X(sCreatingChat, "Creating Chat Session...", false) \
    X(sWarning, "Warning", false) \
    /* options dialog */ \
    X(sPassphraseIncorrect, "The passphrase was incorrect.", false) \
    /* ignore and friendship dialogs */ \
    X(sCannotIgnoreSelf, "You can't ignore yourself. (Its a pretty strange request really!).", false) \
    X(sCannotBefriendSelf, "While befriending yourself is generally pretty healthy, you can't do it here.", false) \
    X(sAlreadyFriend, "%s is already your friend.", false) \
    /* ignore list */ \
    X(sFetching, "Fetching...", false) \
    /* passphrase dialog */ \
    X(sRememberWarning, "Warning: if this computer is not secure, then turning this option on means that other people could potentially read your messages.", false) \
    X(sLogin, "Login", false) \
    /* about box */ \
    X(sVersionLong, "Version %0:d.%1:d.%2:d Build %3:.4d", false) \
    X(sLegalCopyright, "LegalCopyright", false) \
    /* search windows */ \
    X(sAlreadyInForum, "You are already in that forum.", false) \
    X(sSearching, "Searching...", false) \
    X(sSearchDone, "Done!", false) \
    X(sSearchKeyTooShort, "The search key is too short.", false) \
    X(sSelectSearchProperties, "Select what properties you wish to search.", false) \
    X(sSearchTitleOrDescription, "You must search either the title, description or both.", false) \
    /* friend details and key update */ \
    X(sUpdatingFriend, "Updating friend from server...", false) \
    X(sSendingKey, "Sending key to server. Please stand by...", false) \
    X(sKeysDistributed, "Your friends will automatically get your new keys as they connect.", false) \
    X(sKeyDone, "Done!", false) \
    X(sKeyStillWaiting, "Your new message key is still waiting for the server's answer. Another can be sent once it has come.", false) \
    X(sQuitWithKeyWaiting, "Your new message key is still waiting for the server's answer. If the server takes it after you log off, this computer keeps the old key, which then no longer logs in. Click Cancel to wait for the answer. Are you sure you want to quit?", false) \

// Values run from 0 in table order: sAttachmentsLost is 0, sConnecting 1, and so on. Inserting,
// deleting or moving a line renumbers every later enumerator. uint16_t bounds the table at 65536
// entries. The last table line ends in a backslash too, so the blank line after it is what closes
// the macro. A new entry goes above that blank line with its own trailing backslash; removing the
// blank line would pull this enumeration into the macro.
enum class TMsg : uint16_t {
// This X keeps only the name and drops the text and markup flag. The X in strings.cpp stringizes
// the same name for MsgName, so both expansions see identical names in identical order. It is
// undefined right after use so that no later expansion of the table meets it.
#define TQ_MSG_ENUM(name, text, markup) name,
    TQ_MESSAGE_TABLE(TQ_MSG_ENUM)
#undef TQ_MSG_ENUM
};

// The number of entries in the table.
int32_t MsgCount();
// The entry's text, exactly as the table holds it.
std::string_view MsgText(TMsg Id);
// True when the entry is written in the light markup of SetRichText.
bool MsgIsMarkup(TMsg Id);
// The entry's name ("sOnline"), for logs and tests.
std::string_view MsgName(TMsg Id);

// The entry formatted with the arguments (see plat::Format); the table's texts
// are the formats, never outside text.
template <class... Args>
std::string FormatMsg(TMsg Id, const Args&... args) {
    // The text is looked up by Id and handed to plat::Format as the format, with the arguments
    // passed on unchanged. Nothing here compares the arguments with the placeholders, so editing a
    // text means keeping its "%s", "%d" or numbered placeholders in step with every call that
    // formats it. For example, FormatMsg(TMsg::sFileNotFound, Document) in Utilities.cpp fills the
    // single "%s" of that text with the document's name. The markup flag is not consulted here;
    // the caller decides how the result is shown.
    return plat::Format(MsgText(Id), args...);
}
