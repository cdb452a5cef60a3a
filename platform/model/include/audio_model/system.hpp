// The system's own declarations that the audio model and both fakes of the
// platform build on: the Windows headers of the cross build (with the few
// interfaces they do not declare yet), or the simulated Windows' declarations.
#pragma once

#ifdef _WIN32
#  include <windows.h>
#  include <objbase.h>
#  include <oleauto.h>
#  include <mmdeviceapi.h>
#  include <audioclient.h>
#  include <mmreg.h>

// Declared at global scope, as the headers declare their interfaces, and only
// where the headers have not declared them (their guard macros are not set).
// Written from the published interface descriptions.
#  ifndef __IRestrictedErrorInfo_INTERFACE_DEFINED__
#    define __IRestrictedErrorInfo_INTERFACE_DEFINED__
struct IRestrictedErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                      BSTR* restricted_description, BSTR* capability_sid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
#  endif

#  include <system/effects_manager.hpp>
#else
#  include <sim/windows.hpp>
#endif
