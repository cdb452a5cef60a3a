// The restricted error-information interface, for Windows headers that do not
// declare it. Written from the published interface description. It must be
// declared at global scope like the headers' own interfaces: a declaration
// that only one translation unit can see lets the compiler conclude that no
// object implements it and turn its calls into pure-virtual traps.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <unknwn.h>

#ifndef __IRestrictedErrorInfo_INTERFACE_DEFINED__
#define __IRestrictedErrorInfo_INTERFACE_DEFINED__

struct IRestrictedErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restricted_description, BSTR* capability_sid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

#endif

#endif // _WIN32
