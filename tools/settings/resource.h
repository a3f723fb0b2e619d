// Resource identifiers of velmiro-settings: its window and the controls around the property
// page, which the tests find by these numbers too.
#pragma once

#define IDD_SETTINGS 201
#define IDC_SELECT_AREA 2001
#define IDC_SELECT_WINDOW 2002
#define IDC_PREVIEW 2003
#define IDC_PREVIEW_INFO 2004
#define IDC_NOTE 2005
#define IDC_APPLY 2006
