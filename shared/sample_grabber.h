// qedit's sample grabber and null renderer, as the recorder and the tests build their graphs:
// qedit.h declares ISampleGrabber, ISampleGrabberCB and IID_ISampleGrabber, but not the two
// class identifiers, which are defined here once.
#pragma once

#include <windows.h>
#include <qedit.h>

namespace qedit {

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_SampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_NullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

}  // namespace qedit
