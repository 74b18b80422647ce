#pragma once
// The window's resource ids: the dialog templates, the icon, the system
// menu's About string, the controls. Included by the resource
// script (windres) and by the code, so both use the same numbers.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDI_MAIN_ICON 128

// The About entry's command in the system menu, IDM_ABOUTBOX, is the
// workflow's (workflow/workflow_view.h): the code appends the entry.

#define IDC_LOAD_HEX 1000
#define IDC_PROGRAM 1003
#define IDC_PROGRESS 1005
#define IDC_LOG 1006
#define IDC_CONNECT 1012
// The About box's version line (a static text; its id is only a name).
#define IDC_VERSION 1020
