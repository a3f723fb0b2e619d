// Resource identifiers shared by the resource script and the code.
#pragma once

#define IDS_FILTER_NAME 100
#define IDS_PAGE_TITLE 101
