// The control: the one object a container embeds. It carries the dispatch interface
// _Dzek_rowan (dispatch_table.h), fires _Dzek_rowanEvents through its connection point and turns
// the records that worker threads post to its window into those events.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/automation/framework.h"
#include "platform/control_event.h"
#ifdef _WIN32
#include "control/win32/class_info.h"
#include "control/win32/embedding.h"
#endif

// Gives a container one reference-counted COM object over state that is largely module-wide: the
// constructor resets globals such as g_callLines and g_b2buaPort, so two controls do not have
// separate settings. Calls come in through IDispatch; news from the worker threads comes back as a
// window message with a code in wParam and a record pointer in lParam. On the creating thread the
// window handler passes it to OnControlEvent, which picks the Fire methods by the code and then
// frees the record. On Windows a container that has frozen events delays that step.
constexpr int32_t CTRL_STACK_STARTED = 10;
// The constructor sets m_iBindDeviceType to 0, which is neither of these two values, so code that
// tests the type must allow for a third state.
constexpr int32_t BIND_DEVICE_SOFTPHONE = 1;
constexpr int32_t BIND_DEVICE_CALLCONTROL = 2;

// The property iEncrypt: the login sends the MD5 form of the password while it is non-zero.
extern int32_t g_kwelEncrypt;

// The version the property exchange stores and loads (major in the high 16 bits).
constexpr DWORD kRowanPropVersion = 0x00010000;

// What the property exchange carries: the version, nothing else.
struct PropExchange {
    // Picks the direction: true copies version into the control, false makes the control fill
    // version in.
    bool loading;
    // Input when loading and output when saving. The current value 0x00010000 reads as major 1,
    // minor 0.
    DWORD version;
};

// IDispatch, IConnectionPointContainer and IPersist each bring their own IUnknown base, so a bare
// cast to IUnknown would be ambiguous. QueryInterface answers IID_IUnknown with the IDispatch face
// every time, which keeps the one identity pointer that COM clients compare. The faces implemented
// by the class itself share the single count in refs_.
class Czek_rowanCtrl final : public platform::ControlBase,
                             public IDispatch,
                             public IConnectionPointContainer,
                             public IPersist {
  public:
    // Locks the module, installs the window handler, then puts the globals back to their defaults:
    // RTP port 30300, SIP port 30280, B2BUA port 5060, five lines, both device ids -1. The memset
    // of g_callLines has to come before localRtpPort and lineCount are set, or it would wipe them.
    // g_control is overwritten, so it points to the control created last.
    Czek_rowanCtrl();
    // The order matters. Posters are detached first, so Close and the server disconnect run while
    // no new record can be queued for this control. The sinks are dropped next, and only then are
    // records held for a frozen container released, so nobody is called from a dying object.
    // g_liveControl is cleared only if it still names this control; a newer one stays registered.
    ~Czek_rowanCtrl() override;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // Returns the count after the increment: the first call on a new control gives 2, because
    // refs_ starts at 1.
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The call that takes the count from 1 to 0 deletes the control on the calling thread, so the
    // caller must not touch the object after a return of 0. The count is held in a local because
    // refs_ is gone by then.
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch, driven by the dispatch table.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    // A non-null ppTInfo is set to null before anything else, so a failed call leaves no stale
    // pointer. On Windows only index 0 is valid and others give DISP_E_BADINDEX; elsewhere the
    // result is E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    // IConnectionPointContainer: the one connection point of _Dzek_rowanEvents.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    // On success the caller owns a reference to the connection point and must release it. For an
    // interface other than DIID__Dzek_rowanEvents, *ppCP is null and the result is
    // CONNECT_E_NOCONNECTION.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;

    // The framework's overrides.
    DWORD GetMiscStatus() const;
    // The property pages of the control: one, Czek_rowanPropPage.
    ULONG GetPropPageIDs(const CLSID** pages) const;
    // Hides the window when given a device context; draws nothing.
    void OnDraw(void* hdc);
    // Starts true and turns false at the first OnDraw with a non-null device context; an OnDraw
    // with null leaves it as it was.
    bool IsWindowVisible() const { return visible_; }
    // px must not be null. A loaded version is stored without being compared with
    // kRowanPropVersion, so loading 0x00020000 succeeds and LoadedVersion then reports that
    // number.
    void DoPropExchange(PropExchange* px);
    // Stays 0 until a load has taken place; saving does not change it.
    DWORD LoadedVersion() const { return m_dwVersionLoaded; }

    // The handler of WM_CONTROL_EVENT: fires the events of a posted record and frees it.
    intptr_t OnControlEvent(uintptr_t wParam, uintptr_t lParam);

    // Events, fired synchronously to every sink on the container's thread.
    void FireOnCallEventMsg(LONG iConnection, LONG iEvent, ULONG_PTR pPar);
    // pMsg travels as a pointer-sized integer, not as a copy. When called from OnControlEvent the
    // memory belongs to the posted record, which is freed as soon as this returns, so a sink must
    // copy what it wants to keep.
    void FireOnKWELMsg(ULONG pSocket, LONG iMsgType, LONG iMsgID, LONG iMsgLen, ULONG_PTR pMsg);
    // Unlike FireOnCallEventMsg, which hands over a raw address, this one allocates a BSTR from
    // bsPar and clears it after the sinks have returned. A SIP record fires both events, this one
    // second; a call-control record fires only this one.
    void FireOnCallEvent(LONG iLine, LONG iEvent, const char* bsPar);

    // Properties (properties.cpp).
    LONG GetiTag();
    void SetiTag(LONG value);
    ULONG GetiLocalRtpPort();
    void SetiLocalRtpPort(ULONG value);
    ULONG GetiLocalSipPort();
    void SetiLocalSipPort(ULONG value);
    BSTR GetiB2buaIp();
    void SetiB2buaIp(const char* value);
    ULONG GetiB2buaPort();
    void SetiB2buaPort(ULONG value);
    BSTR GetRegUserId();
    void SetRegUserId(const char* value);
    BSTR GetRegPassword();
    void SetRegPassword(const char* value);
    LONG GetiAsynFlag();
    void SetiAsynFlag(LONG value);
    LONG GetiTimeOut();
    void SetiTimeOut(LONG value);
    // Backed by g_kwelEncrypt, which the constructor sets to 1, so a value set through an earlier
    // control does not carry over to a new one.
    LONG GetiEncrypt();
    void SetiEncrypt(LONG value);
    LONG GetiSpeakerDeviceId();
    void SetiSpeakerDeviceId(LONG value);
    LONG GetiMicDeviceId();
    void SetiMicDeviceId(LONG value);
    LONG GetiBindDeviceType();
    void SetiBindDeviceType(LONG value);
    void OniBindDeviceTypeChanged();
    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified) { modified_ = modified; }

    // Soft phone: start and stop (softphone.cpp)
    LONG Open(LONG iConnectionCount);
    // Also called by the destructor when m_bOpened is non-zero. At that point the control is
    // already detached from the posters, so Close must not wait for an event of its own to be
    // delivered.
    LONG Close();
    LONG Proc();
    LONG Stop();
    LONG Check(LONG iCheck);

    // Lines (lines.cpp)
    LONG Connect(LONG iConnectionId, const char* cCallNo);
    LONG Hold(LONG iConnectionId);
    LONG Multe();
    LONG Transfer(LONG iConnectionId, LONG iConnectionId2);
    LONG BlindTransfer(LONG iConnectionId, const char* cRemoteNo);
    LONG Accept(LONG iConnectionId);
    LONG Reject(LONG iConnectionId, LONG iReason);
    LONG Disconnect(LONG iConnectionId);
    LONG Conf(LONG iConnectionId, LONG* iCntsId, LONG iCntsCount);
    LONG SetActive(LONG iConnectionId);

    // DTMF and SDP set-up (dtmf_sdp.cpp)
    LONG SendDtmf(LONG iConnectionId, char cDtmf);
    LONG SetSDP(const char* cPayload);
    LONG SetLocalIp(const char* cLocalIp);
    LONG DtmfStart(LONG iConnection, char cDtmf);
    LONG DtmfStop(LONG iConnection, char cDtmf);

    // Server session and the answer wait (kwel_session.cpp)
    LONG KWEL_Connect(const char* cRemoteIp, ULONG iRemotePort);
    LONG KWEL_Login(const char* cUserId, const char* cPassword);
    LONG KWEL_Close();
    LONG KWEL_Open(const char* cRemoteIp, LONG iZEKServerPort, const char* cUserId,
                   const char* cUserPassword, LONG iOpenSoftPhone);
    LONG KWEL_CopyCurAnswerMsg(ULONG_PTR pMsg);
    ULONG_PTR KWEL_GetCurAnswerMsg();

    // Server methods (kwel_methods.cpp)
    LONG KWEL_Logout();
    LONG KWEL_ChangePassword(const char* cUserId, const char* cOldPassword,
                             const char* cNewPassword);
    LONG KWEL_ChangeState(LONG iState);
    LONG KWEL_GetFriendList();
    LONG KWEL_AddFriend(const char* cFriendId);
    LONG KWEL_DeleteFriend(const char* cFriendId);
    LONG KWEL_CONF_CreateImmediateConf(LONG iConfType, const char* cMasterId, LONG iUserCount,
                                       const char* cUsersId);
    LONG KWEL_CONF_DeleteConf(const char* cConfId);
    LONG KWEL_CONF_AddUser(const char* cConfId, const char* cUserId);
    LONG KWEL_CONF_DeleteUser(const char* cConfId, LONG iUserConfId);
    LONG KWEL_CONF_Record(const char* cConfId, LONG iIO);
    LONG KWEL_CONF_QueryConfUser(const char* cConfId);
    LONG KWEL_POSTOFFICE_GetMailList(LONG iMailDir, LONG iFlag);
    LONG KWEL_POSTOFFICE_SetMailFlag(LONG iMailDir, LONG iMailId, LONG iMailFlag);
    LONG KWEL_POSTOFFICE_DeleteMail(LONG iMailDir, LONG iMailId, LONG iDeleteFlag);
    LONG KWEL_POSTOFFICE_MoveMail(LONG iMailSrcDir, LONG iMailId, LONG iMailDesDir, LONG iFlag);
    LONG KWEL_CALLCONTROL_BindDevice(LONG iDeviceType);
    LONG KWEL_CALLCONTROL_Connect(const char* cCallNo);
    LONG KWEL_CALLCONTROL_Disconnect(LONG iCallLeg);
    LONG KWEL_CALLCONTROL_Transfer(LONG iCallLeg, const char* cReferTo);
    LONG KWEL_CALLCONTROL_AttendTransfer(LONG iActiveCallLeg, LONG iHoldCallLeg);
    LONG KWEL_CALLCONTROL_GetConnectionInfo();
    LONG KWEL_CALLCONTROL_Conference(LONG iConnectionCount, LONG* iCallLegs);
    LONG KWEL_POSTOFFICE_GetMail(LONG iMailDir, LONG iMailId);
    LONG KWEL_CONFIG_GetCfgFile();
    LONG KWEL_CONFIG_SetCfgFile(const char* cFileName);
    LONG KWEL_ChangeNickname(const char* cNickname);
    LONG KWEL_POSTOFFICE_GetMailCount();
    LONG KWEL_POSTOFFICE_SendMail(LONG iMailType, LONG iRecvUserCount, const char* cSendToUserId,
                                  const char* cAppendage);
    LONG KWEL_PROCESSCONTROL_Cancel(LONG iJobId, SHORT iCode);
    LONG KWEL_CALLCONTROL_Hold(LONG iConnectionId, LONG iHoldFlag);
    LONG KWEL_POSTOFFICE_ReSendMail(SHORT iMailDir, LONG iMailId, SHORT iMailType,
                                    const char* cRecvUserId);
    LONG KWEL_CALLCONTROL_Dtmf(LONG iConnectionId, LONG iDir, unsigned char cDtmf);
    LONG KWEL_CONF_ModifyUser(const char* cConfId, SHORT iUserConfId, unsigned char cNewState);
    LONG KWEL_PROCESSCONTROL_StartFax(LONG iJobId);
    LONG KWEL_POSTOFFICE_SendFax(LONG iAutoFlag, LONG iRecUserCount, const char* cSendToUserId,
                                 const char* cAppendage);
    LONG KWEL_IM_SendMessage(const char* cUserId, char cSendToPhoneFlag, LONG iTime, SHORT iMsgLen,
                             const char* cMsg);
    LONG KWEL_IM_GetQ410CfgFile(const char* cUserId);
    LONG KWEL_IM_SetQ410CfgFile(const char* cFileName, char cFileType);
    LONG KWEL_IM_SendSMS(LONG iRecvUserCount, const char* cRecvUser, unsigned char bMsgCode,
                         LONG iMsgLen, const char* cMsg);

    // K5_ methods (k5.cpp)
    LONG K5_Open(const char* bsUserId, const char* bsUserPassword, const char* bsServerIP,
                 LONG iServerPort);
    LONG K5_Close();
    LONG K5_OpenSoftPhone();
    LONG K5_CloseSoftPhone();
    LONG K5_BindDevice(LONG iDeviceType);
    LONG K5_GetBindDevice();
    LONG K5_CALL_Connect(const char* bsCallNO);
    LONG K5_CALL_Accept(LONG iLine);
    LONG K5_CALL_Disconnect(LONG iLine);
    LONG K5_CALL_Transfer(LONG iLine1, LONG iLine2);
    LONG K5_CALL_Refer(LONG iLine, const char* bsReferTo);
    LONG K5_CALL_MakeConf(const char* bsLines);
    LONG K5_CALL_Hold(LONG iLine, LONG iHoldFlag);
    LONG K5_CALL_DtmfStart(LONG iLine, const char* bsDtmf);
    LONG K5_CALL_DtmfStop(LONG iLine, const char* bsDtmf);
    LONG K5_CALL_SetActive(LONG iLine);
    LONG K5_CALL_GetConnectionInfo();
    BSTR K5_CONF_CreateImmediateConf(const char* bsUserIds);
    LONG K5_CONF_DeleteConf(const char* bsConfId);
    LONG K5_CONF_AddUser(const char* bsConfId, const char* bsUserId);
    LONG K5_CONF_DeleteUser(const char* bsConfId, LONG iUserConfId);
    LONG K5_CONF_Record(const char* bsConfId, LONG iRecFlag);
    LONG K5_CONF_QueryConfUser(const char* bsConfId);
    LONG K5_CONF_ModifyUser(const char* bsConfId, LONG iUserConfId, LONG iNewState);
    LONG K5_POSTOFFICE_SendFax(LONG iAutoFlag, const char* bsRecvUserId, const char* bsFileName);
    LONG K5_CALL_SetDND(LONG iDNDFlag);
    LONG K5_CALL_Setting(LONG iMultiLine, LONG iMobilePhone, LONG iExtensionLock);
    LONG K5_CALL_SetUserPar(LONG iMultiLine, const char* szNo);
    LONG K5_POSTOFFICE_GetMailList(const char* bsUserId, LONG iMailDir, LONG iFlag);
    LONG K5_POSTOFFICE_SetMailFlag(const char* bsUserId, LONG iMailDir, LONG iMailId,
                                   LONG iMailFlag);
    LONG K5_POSTOFFICE_DeleteMail(const char* bsUserId, LONG iMailDir, LONG iMailId,
                                  LONG iDeleteFlag);
    LONG K5_POSTOFFICE_MoveMail(const char* bsUserId, LONG iMailSrcDir, LONG iMailId,
                                LONG iMailDesDir, LONG iFlag);
    LONG K5_POSTOFFICE_GetMailCount(const char* bsUserId);
    LONG K5_POSTOFFICE_GetMail(const char* bsUserId, LONG iMailDir, LONG iMailId);
    LONG K5_BindDeviceEx(LONG iDeviceType, const char* bsDeviceId);

    // Non-zero tells the destructor that it still has to run Close.
    int32_t m_bOpened = 0;
    int32_t m_nStackState = 0;
    // m_iBindDeviceType is the base's, where worker threads read it through the sink.

  private:
    // Ends every busy line as Disconnect does; Close runs it first.
    void EndBusyLines();
    // Static with a void* because automation::AttachThreadWindow takes a plain function and a
    // context pointer. It is used outside Windows, where the thread's loop calls it for the
    // window's descriptor; self must be the control itself. The destructor detaches the descriptor
    // before it closes the window.
    static void PumpWindow(void* self);

    // Starts at 1: the creator already holds the first reference and gives it up with Release.
    // Atomic, so that counts from several threads are not lost.
    std::atomic<ULONG> refs_{1};
    // Held by value, so the pointers given out by FindConnectionPoint and EnumConnectionPoints
    // point into the control and are good only while it lives.
    automation::ConnectionPoint events_;
#ifdef _WIN32
    // QueryInterface returns this member for both class-info interfaces but takes the reference on
    // the control, since the member has no lifetime of its own.
    RowanClassInfo classInfo_{static_cast<IDispatch*>(this)};
    // Siting, activation, drawing and persistence for a container.
    RowanEmbedding ole_{this, static_cast<IDispatch*>(this)};
#endif
    bool visible_ = true;
    bool modified_ = false;
    DWORD m_dwVersionLoaded = 0;
};
