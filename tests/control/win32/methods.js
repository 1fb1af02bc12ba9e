// Run by Wine's cscript with the peers' ports as arguments: KWEL_PORT B2BUA_PORT SIP_PORT.
// The control created by its ProgID calls methods that need no events: server methods that
// wait for their answers (iAsynFlag 0) from the KWEL test server, and Open and Close of the soft
// phone against sipp as the registrar. The test answers the friend list itself, once the
// registrar's answer has reached the control, so the script waits there. Prints every call
// with its result, one line per failed check, and exits with the number of failures.
var failures = 0;
function call(what, got, want) {
    WScript.Echo(what + " = " + got);
    if (got !== want) {
        WScript.Echo("FAIL " + what + ": got " + got + ", want " + want);
        failures++;
    }
}

var args = WScript.Arguments;
if (args.length != 3) {
    WScript.Echo("usage: methods.js KWEL_PORT B2BUA_PORT SIP_PORT");
    WScript.Quit(99);
}
var kwelPort = parseInt(args(0), 10);
var b2buaPort = parseInt(args(1), 10);
var sipPort = parseInt(args(2), 10);

var c = new ActiveXObject("ZEK_ROWAN.zek_rowanCtrl.1");
call("iAsynFlag", c.iAsynFlag, 0);
// The K5_ methods take a script's texts (BSTR); the char* ones take an address, which a script
// has not got.
call("K5_Open(alice)", c.K5_Open("alice", "pw", "127.0.0.1", kwelPort), 0);
// A field of the answer, and a text of it.
call("KWEL_IM_SendSMS(bob,carol)", c.KWEL_IM_SendSMS(2, "bob,carol", 0, 5, "hello"), 42);
call("K5_CONF_CreateImmediateConf(bob,carol)", c.K5_CONF_CreateImmediateConf("bob,carol"),
     "conf-0042");
// No answer comes: the wait ends at iTimeOut.
c.iTimeOut = 500;
call("KWEL_CONFIG_GetCfgFile()", c.KWEL_CONFIG_GetCfgFile(), -1);
c.iTimeOut = 60000;

// The soft phone, after K5_Open took the server's address and the login as its account.
c.iB2buaIp = "127.0.0.1";
c.iB2buaPort = b2buaPort;
c.iLocalSipPort = sipPort;
c.RegUserId = "1001";
c.RegPassword = "secret";
call("Open(5)", c.Open(5), 0);
call("KWEL_GetFriendList()", c.KWEL_GetFriendList(), 0);
call("Close()", c.Close(), 0);
call("Proc() after Close", c.Proc(), -1);
call("KWEL_Close()", c.KWEL_Close(), 0);
call("KWEL_GetFriendList() after KWEL_Close", c.KWEL_GetFriendList(), -1);
WScript.Echo("methods.js: " + failures + " failures");
WScript.Quit(failures);
