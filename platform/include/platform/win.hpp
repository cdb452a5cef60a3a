// The Windows API as the product sees it: the platform's own headers on
// Windows, the simulated Windows everywhere else. Product code includes this
// and nothing else from either.
#pragma once

#ifdef _WIN32
// Nothing is defined or undefined around the system's headers here: a program
// that includes this gets them as it would on its own. The product's sources
// are built with NOMINMAX and WIN32_LEAN_AND_MEAN (platform/CMakeLists.txt).
#  include <windows.h>
#  include <objbase.h>
#  include <oleauto.h>
#  include <mmdeviceapi.h>
#  include <audioclient.h>
#  include <mmreg.h>
#  include <platform/audio_effects_manager.hpp>
#  include <platform/restricted_error_info.hpp>
#else
#  include <sim/windows.hpp>
#endif

#include <cstdint>

namespace platform {

// The identifiers the system uses, spelled out so that both targets share them.
inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IMMDevice = {
    0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IMMEndpoint = {
    0x1BE09788, 0x6894, 0x4089, {0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5}};
inline constexpr IID IID_IAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
inline constexpr IID IID_IAudioClient2 = {
    0x726778CD, 0xF60A, 0x4EDA, {0x82, 0xDE, 0xE4, 0x76, 0x10, 0xCD, 0x78, 0xAA}};
inline constexpr IID IID_IAudioEffectsManager = {
    0x4460B3AE, 0x4B44, 0x4527, {0x86, 0x76, 0x75, 0x48, 0xA8, 0xAC, 0xD2, 0x60}};
inline constexpr IID IID_IMMNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
inline constexpr IID IID_IAudioEffectsChangedNotificationClient = {
    0xA5DED44F, 0x3C5D, 0x4B2B, {0xBD, 0x1E, 0x5D, 0xC1, 0xEE, 0x20, 0xBB, 0xF6}};
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IRestrictedErrorInfo = {
    0x82BA7092, 0x4C88, 0x427D, {0xA7, 0xBC, 0x16, 0xDD, 0x93, 0xFE, 0xB6, 0x7E}};

// The stream categories of later builds, by number on both targets:
// mingw-w64's headers do not name them.
inline constexpr auto AUDIO_CATEGORY_FAR_FIELD_SPEECH = static_cast<AUDIO_STREAM_CATEGORY>(12);
inline constexpr auto AUDIO_CATEGORY_UNIFORM_SPEECH = static_cast<AUDIO_STREAM_CATEGORY>(13);
inline constexpr auto AUDIO_CATEGORY_VOICE_TYPING = static_cast<AUDIO_STREAM_CATEGORY>(14);

// The endpoint's friendly name, a VT_LPWSTR value.
inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
// The endpoint's form factor, a VT_UI4 EndpointFormFactor value.
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_FormFactor = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 0};
// Whether the endpoint's system effects are disabled, a VT_UI4 value: 0 enabled, 1 disabled.
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_Disable_SysFx = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
// Whether the device supports raw processing, a VT_BOOL value.
inline constexpr PROPERTYKEY PKEY_Devices_AudioDevice_RawProcessingSupported = {
    {0x8943B373, 0x388C, 0x4395, {0xB5, 0x57, 0xBC, 0x6D, 0xBA, 0xFF, 0xAF, 0xDB}}, 2};

inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

} // namespace platform
