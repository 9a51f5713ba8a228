#pragma once
// The numbers of the desktop program's commands, view notices and dialog controls. They stay
// visible as named constants because other parts refer to them by number: the download manager
// posts kCmdSaveAll, the scheduler posts kCmdForcedClose, and the localisation and "What's
// This?" tables name controls by their ids.

namespace torvik {

// ---- Commands of the main window (menu 128, accelerators 128, tray menu 172) ----
constexpr int kCmdSaveAll = 32827;
constexpr int kCmdExit = 57665;
constexpr int kCmdForcedClose = 32818; // close without asking the views
constexpr int kCmdAbout = 57664;

constexpr int kCmdCut = 57635;
constexpr int kCmdCopy = 57634;
constexpr int kCmdPaste = 57637;

constexpr int kCmdToolbar = 59392;
constexpr int kCmdStatusBar = 59393;
constexpr int kCmdViewsBar = 32853;
constexpr int kCmdSwitchToFirst = 37000;     // + view index: items of "Switch to"
constexpr int kCmdActivateViewFirst = 32854; // Alt+1 .. Alt+9: 32854 .. 32862
constexpr int kCmdActivateViewLast = 32862;
constexpr int kCmdViewItemFirst = 50800; // + index: the active view's View-menu items
constexpr int kCmdViewItemLast = 50899;
constexpr int kCmdLanguageFirst = 37101; // + index of the language file
constexpr int kMaxLanguageItems = 101;   // indexes 0 .. 100
constexpr int kCmdNextPane = 57680;      // F6
constexpr int kCmdPreviousPane = 57681;  // Shift+F6

constexpr int kCmdDownloaderOptions = 32801;
constexpr int kCmdOptimizationWizard = 32807;
constexpr int kCmdDefaultDownloadSettings = 32802;
constexpr int kCmdProgramSettings = 32840;
constexpr int kCmdTrafficLight = 32805;
constexpr int kCmdTrafficMedium = 32806;
constexpr int kCmdTrafficHeavy = 32803;
constexpr int kCmdDialConnection = 32841;
constexpr int kCmdHangUpWhenDone = 32843;
constexpr int kCmdTurnOffWhenDone = 32844;

constexpr int kCmdDocumentation = 57670;
constexpr int kCmdHomePage = 32832;
constexpr int kCmdRecommend = 32833;
constexpr int kCmdMailSupport = 32834;
constexpr int kCmdAutoCheckUpdates = 32835;
constexpr int kCmdCheckUpdateNow = 32836;

constexpr int kCmdShowMainWindow = 32829;
constexpr int kCmdMonitorBrowser = 32845;
constexpr int kCmdMonitorClipboard = 32846;
constexpr int kCmdCreateDownload = 32816; // also Insert
constexpr int kCmdStartAll = 32830;
constexpr int kCmdStopAll = 32831;
constexpr int kCmdAddSite = 32852; // Ctrl+I
constexpr int kCmdNewTask = 32817; // Ctrl+T

// ---- Commands of the views' own menus and toolbar buttons ----
constexpr int kCmdViewCreate = 50001;     // create download, new task, new site
constexpr int kCmdViewStart = 50002;      // start download
constexpr int kCmdViewStop = 50003;       // stop download, stop listing
constexpr int kCmdViewProperties = 50004; // task or site properties, refresh the listing
constexpr int kCmdViewDownload = 50005;   // explorer: download the selection
constexpr int kCmdViewSchedule = 50007;   // schedule download

// ---- What a view answers about one of its commands ----
constexpr int kCommandChecked = 2;
constexpr int kCommandEnabled = 4;

// ---- Log list menu (menu 153) ----
constexpr int kCmdLogClear = 32797;
constexpr int kCmdLogAutoScroll = 32798;

// ---- Dialog ids ----
constexpr int kAboutDialog = 100;
constexpr int kWaitDialog = 140;
constexpr int kTrafficUsagePage = 154;
constexpr int kAllDownloadsPage = 155;
constexpr int kGeneralSettingsPage = 192;

// Cancel, as the list of open dialogs sends it.
constexpr int kCmdCancel = 2;

} // namespace torvik
