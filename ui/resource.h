// Resource identifiers shared by the resource script and the code.
#pragma once

#define IDS_FILTER_NAME 100
#define IDS_PAGE_TITLE 101

// The property page's dialog and its controls.
#define IDD_PROPERTY_PAGE 101
#define IDC_STATIC (-1)
#define IDC_RESOLUTION 1001
#define IDC_LEFT 1002
#define IDC_FULL_SCREEN 1003
#define IDC_TOP 1004
#define IDC_BOTTOM 1005
#define IDC_RIGHT 1006
#define IDC_FRAME_RATE 1007
