// Resource identifiers shared by zintrel.rc and the program.
#pragma once

#define IDI_ZINTREL 200

#define IDD_PASSPHRASE 110
#define IDC_PP_PROMPT 1001
#define IDC_PP_COMMENT 1002
#define IDC_PP_EDIT 1003

#define IDD_KEYLIST 111
#define IDC_KL_LIST 1011
#define IDC_KL_ADD 1012
#define IDC_KL_REMOVE 1013

// The tray menu's commands (also accepted as WM_COMMAND by the agent window).
#define IDM_ADD_KEY 0x0010
#define IDM_VIEW_KEYS 0x0020
#define IDM_EXIT 0x0030
