// The identities of the control's module: classes, ProgIDs, type library and interfaces.
#pragma once

#include "platform/automation/automation.h"

// Control class (coclass zek_rowan).
constexpr CLSID CLSID_zek_rowan = {
    0xA071BCDB, 0xD7FA, 0x465F, {0x93, 0xBB, 0x64, 0x2B, 0xC4, 0xCF, 0x06, 0xBF}};
constexpr const char* kRowanCtrlProgId = "ZEK_ROWAN.zek_rowanCtrl.1";
// Property page class.
constexpr CLSID CLSID_zek_rowanPropPage = {
    0x8BC1F9EB, 0xFB3D, 0x4553, {0x9D, 0x5B, 0xA1, 0xD4, 0x0C, 0x71, 0x71, 0x13}};
constexpr const char* kRowanPropPageProgId = "ZEK_ROWAN.zek_rowanPropPage.1";
// Type library zek_rowanLib, version 1.0.
constexpr GUID LIBID_zek_rowanLib = {
    0x3ABA7C44, 0xA244, 0x42EA, {0x8D, 0x51, 0x3B, 0xB2, 0x87, 0x59, 0x09, 0xE0}};
constexpr WORD kRowanLibMajor = 1;
constexpr WORD kRowanLibMinor = 0;
// Dispatch interface _Dzek_rowan and event interface _Dzek_rowanEvents.
constexpr IID DIID__Dzek_rowan = {
    0x628C81C2, 0x5AB7, 0x4E01, {0x85, 0x36, 0x8A, 0x03, 0x8A, 0xFF, 0x8C, 0x3E}};
constexpr IID DIID__Dzek_rowanEvents = {
    0xB933F533, 0x4794, 0x475D, {0xAB, 0x31, 0xAB, 0x94, 0xFE, 0x5B, 0x16, 0x1C}};
// Component categories the control belongs to.
constexpr CATID CATID_SafeForScripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr CATID CATID_SafeForInitializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE |
// RECOMPOSEONRESIZE.
constexpr DWORD kRowanMiscStatus = 0x20191;
// Type names (string resources 1 and 2) and the property page's caption (string 200).
constexpr const char* kRowanCtrlTypeName = "zek_rowan Control";
constexpr const char* kRowanPropPageTypeName = "zek_rowan Property Page";
constexpr const char* kRowanPropPageCaption = "常规";
constexpr const char* kRowanLibHelp = "zek_rowan ActiveX 控件模块";
