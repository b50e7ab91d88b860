/*
 * Gives each WebView2 SDK interface the tests fake a base class in which every method returns
 * E_NOTIMPL, so a fake can derive from it and override only what it needs. Each stub sits on
 * ComObject<Iface<...>>, and BRINDLE_COM supplies both the interface type and its IID as template
 * arguments. Versioned adds one QueryInterface answer: an object built for a later interface
 * version also answers for the first version, and every other request goes on to ComObject. A call
 * that reaches a method nobody overrode gets a failed HRESULT back and changes nothing.
 */
#pragma once
// Every method of the SDK interfaces the tests implement, failing with E_NOTIMPL: the fakes in
// fake_webview2.hpp override the ones the backend uses. Written against the SDK's WebView2.h.
#include <windows.h>

#include <WebView2.h>

#include "shell/win/com.hpp"

namespace brindle::test::webview2 {

using shell::win::ComObject;
using shell::win::Iface;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Every override here must match the SDK's declaration exactly, including parameter types and the
// STDMETHODCALLTYPE convention, or the override keyword stops the build. That keeps these stubs in
// step with the WebView2.h the tests compile against.
class StubEnvironment : public ComObject<Iface<BRINDLE_COM(ICoreWebView2Environment)>> {
public:
    // The completion handler is never called, so this stub never delivers a controller to its
    // caller.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *handler) override { return E_NOTIMPL; }
    // Nothing is written to *response, so a caller must check the HRESULT before reading it.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream *content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, ICoreWebView2WebResourceResponse **response) override { return E_NOTIMPL; }
    // No string is allocated into *versionInfo, so the caller has nothing to free after this
    // failure.
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR *versionInfo) override { return E_NOTIMPL; }
    // The token is left unwritten and the handler is not kept, so the event can never be raised
    // from this stub.
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    // Any token is accepted and ignored, including one that add_NewBrowserVersionAvailable never
    // filled in.
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override { return E_NOTIMPL; }
};

// An object implementing a later version of an interface, which answers for the first version
// too, as the runtime's objects do.
template <class Later, const IID &LaterIid, class First, const IID &FirstIid>
class Versioned : public ComObject<Iface<Later, LaterIid>> {
public:
    // Answers FirstIid itself and leaves every other IID, LaterIid included, to ComObject's own
    // QueryInterface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        // A null out skips this branch and goes to the base, which decides how to report it.
        if (out && IsEqualIID(iid, FirstIid)) {
            *out = static_cast<First *>(this);
            // A pointer handed out by QueryInterface carries a reference the caller must release,
            // so the count is raised before S_OK is returned.
            this->AddRef();
            return S_OK;
        }
        // Qualified call to the base, because an unqualified one would recurse into this override.
        return ComObject<Iface<Later, LaterIid>>::QueryInterface(iid, out);
    }
};

// Implements ICoreWebView2Controller2, and through Versioned it also answers queries for
// ICoreWebView2Controller. The background colour pair below comes from the later version; the
// other methods come from the first.
class StubController
    : public Versioned<BRINDLE_COM(ICoreWebView2Controller2), BRINDLE_COM(ICoreWebView2Controller)> {
public:
    // The COREWEBVIEW2_COLOR out-parameter stays unwritten, so its colour channels hold whatever
    // the caller put there.
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR *color) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override { return E_NOTIMPL; }
    // A caller that reads *isVisible without checking the result sees its own initial value.
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL *isVisible) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT *bounds) override { return E_NOTIMPL; }
    // The RECT is taken by value, as the SDK declares it. Nothing is stored, so get_Bounds still
    // fails afterwards.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double *zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    // Neither the bounds nor the zoom factor is kept. A combined set therefore leaves the stub
    // exactly as separate puts would.
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override { return E_NOTIMPL; }
    // As with every add_ stub, the handler is dropped and the token is left unset.
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override { return E_NOTIMPL; }
    // *parentWindow is not written, so it gives no HWND back.
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND *parentWindow) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override { return E_NOTIMPL; }
    // Does nothing with the parent's new position and reports E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(void) override { return E_NOTIMPL; }
    // Close fails like the rest, so a backend tearing down a bare stub controller sees a failed
    // HRESULT rather than success.
    HRESULT STDMETHODCALLTYPE Close(void) override { return E_NOTIMPL; }
    // *coreWebView2 is left unset, so no ICoreWebView2 can be reached from a controller that does
    // not override this.
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2 **coreWebView2) override { return E_NOTIMPL; }
};

// Derives straight from ComObject without Versioned, so no first-version mapping is added for the
// web view.
class StubWebView : public ComObject<Iface<BRINDLE_COM(ICoreWebView2)>> {
public:
    // No settings object is returned, so a StubSettings is reachable only through a fake that
    // overrides this getter.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings **settings) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR *uri) override { return E_NOTIMPL; }
    // The URI is not read and no navigation or navigation event follows.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return E_NOTIMPL; }
    // Handlers for navigation events are not kept, so none of them is ever invoked by the stub.
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override { return E_NOTIMPL; }
    // The completion handler is not called and no script id is produced for
    // RemoveScriptToExecuteOnDocumentCreated.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override { return E_NOTIMPL; }
    // The script does not run and the handler never receives a result.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream *imageStream, ICoreWebView2CapturePreviewCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reload(void) override { return E_NOTIMPL; }
    // The JSON is neither parsed nor delivered anywhere.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override { return E_NOTIMPL; }
    // A WebMessageReceived handler registered here never receives a
    // StubWebMessageReceivedEventArgs.
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler *handler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override { return E_NOTIMPL; }
    // The method name and JSON parameters are ignored and the handler is never called.
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *handler) override { return E_NOTIMPL; }
    // *value is left unwritten, so it yields no process id.
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL *canGoBack) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL *canGoForward) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward(void) override { return E_NOTIMPL; }
    // No receiver is created for the event name.
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver **receiver) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR *title) override { return E_NOTIMPL; }
    // The VARIANT is not read, so ownership of the object it holds stays with the caller.
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT *object) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL *containsFullScreenElement) override { return E_NOTIMPL; }
    // WebResourceRequested never fires from the stub, whatever filters are added.
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    // Both arguments are const by value, as in the SDK, and no filter is recorded.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override { return E_NOTIMPL; }
    // The last ICoreWebView2 event pair. Overrides of it follow the same add/remove token rules as
    // the others.
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
};

// Each getter leaves its BOOL unwritten and each setter keeps nothing. A put followed by a get
// therefore does not round-trip.
class StubSettings : public ComObject<Iface<BRINDLE_COM(ICoreWebView2Settings)>> {
public:
    // Even script enablement has no stored state here.
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL *isScriptEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL *isWebMessageEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL *areDefaultScriptDialogsEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL *isStatusBarEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL *areDevToolsEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL *allowed) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL *enabled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) override { return E_NOTIMPL; }
};

// Arguments for a WebResourceRequested event. The getters produce no request or response objects.
class StubWebResourceRequestedEventArgs : public ComObject<Iface<BRINDLE_COM(ICoreWebView2WebResourceRequestedEventArgs)>> {
public:
    // No StubWebResourceRequest is returned from here.
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest **request) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse **response) override { return E_NOTIMPL; }
    // The response passed in is not kept, so get_Response after it still fails.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse *response) override { return E_NOTIMPL; }
    // No deferral is issued, so a caller that needs one to answer later cannot get it.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT *context) override { return E_NOTIMPL; }
};

// Request stub. Every string and stream getter leaves its out-parameter unset.
class StubWebResourceRequest : public ComObject<Iface<BRINDLE_COM(ICoreWebView2WebResourceRequest)>> {
public:
    // No CoTaskMem string is allocated into *uri, so there is nothing for the caller to free.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR *method) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream **content) override { return E_NOTIMPL; }
    // The stream passed in is not read or referenced.
    HRESULT STDMETHODCALLTYPE put_Content(IStream *content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders **headers) override { return E_NOTIMPL; }
};

// Response stub. As with the request, puts keep nothing and gets return no values.
class StubWebResourceResponse : public ComObject<Iface<BRINDLE_COM(ICoreWebView2WebResourceResponse)>> {
public:
    HRESULT STDMETHODCALLTYPE get_Content(IStream **content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream *content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders **headers) override { return E_NOTIMPL; }
    // *statusCode is not written, so no status value is produced.
    HRESULT STDMETHODCALLTYPE get_StatusCode(int *statusCode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR *reasonPhrase) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) override { return E_NOTIMPL; }
};

// Arguments for NavigationStarting, whose Cancel pair lets a handler stop the navigation.
class StubNavigationStartingEventArgs : public ComObject<Iface<BRINDLE_COM(ICoreWebView2NavigationStartingEventArgs)>> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL *isUserInitiated) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL *isRedirected) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders **requestHeaders) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL *cancel) override { return E_NOTIMPL; }
    // The cancel flag is dropped, so get_Cancel afterwards still fails and nothing records that a
    // cancel was asked for.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return E_NOTIMPL; }
    // The UINT64 id is left as the caller initialised it.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64 *navigationId) override { return E_NOTIMPL; }
};

// Arguments for NewWindowRequested, covering both the new window object and the Handled flag.
class StubNewWindowRequestedEventArgs : public ComObject<Iface<BRINDLE_COM(ICoreWebView2NewWindowRequestedEventArgs)>> {
public:
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2 *newWindow) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2 **newWindow) override { return E_NOTIMPL; }
    // Handled is not stored, so it cannot be read back through get_Handled.
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL *handled) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL *isUserInitiated) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return E_NOTIMPL; }
    // No window features object is returned.
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures **value) override { return E_NOTIMPL; }
};

// Arguments for WebMessageReceived, covering its source and both message forms.
class StubWebMessageReceivedEventArgs : public ComObject<Iface<BRINDLE_COM(ICoreWebView2WebMessageReceivedEventArgs)>> {
public:
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR *value) override { return E_NOTIMPL; }
    // Fails with E_NOTIMPL, so no message string is produced at all.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR *value) override { return E_NOTIMPL; }
};

// Implements the Args2 version and through Versioned also answers the first
// NavigationCompletedEventArgs IID.
class StubNavigationCompletedEventArgs
    : public Versioned<BRINDLE_COM(ICoreWebView2NavigationCompletedEventArgs2),
                       BRINDLE_COM(ICoreWebView2NavigationCompletedEventArgs)> {
public:
    // *isSuccess is not written, so a caller cannot learn the outcome from the stub.
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL *isSuccess) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS *webErrorStatus) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64 *navigationId) override { return E_NOTIMPL; }
    // Belongs to the later Args2 interface and fails like the getters from the first version.
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int *http_status_code) override { return E_NOTIMPL; }
};

// Arguments for ProcessFailed, reduced to the single kind getter.
class StubProcessFailedEventArgs : public ComObject<Iface<BRINDLE_COM(ICoreWebView2ProcessFailedEventArgs)>> {
public:
    // The kind is left unwritten, so no failure kind can be read from the stub.
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND *processFailedKind) override { return E_NOTIMPL; }
};

#pragma GCC diagnostic pop

} // namespace brindle::test::webview2
