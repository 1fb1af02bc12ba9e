// Run by Wine's cscript: the control created by its ProgID reads every property's default,
// takes new values and reads them back. Prints one line per failed check and exits with the
// number of failures.
var failures = 0;
function check(what, got, want) {
    if (got !== want) {
        WScript.Echo("FAIL " + what + ": got " + got + ", want " + want);
        failures++;
    }
}

var c = new ActiveXObject("ZEK_ROWAN.zek_rowanCtrl.1");
var defaults = {
    iTimeOut: 7000, iEncrypt: 1, iSpeakerDeviceId: -1, iMicDeviceId: -1,
    iLocalRtpPort: 30300, iLocalSipPort: 30280, iB2buaPort: 5060, iAsynFlag: 0,
    iBindDeviceType: 0, iTag: 0, iB2buaIp: "", RegUserId: "", RegPassword: ""
};
for (var name in defaults)
    check(name + " default", c[name], defaults[name]);

var values = {
    iTimeOut: 2500, iEncrypt: 0, iSpeakerDeviceId: 0, iMicDeviceId: 0,
    iLocalRtpPort: 31000, iLocalSipPort: 31002, iB2buaPort: 5070, iAsynFlag: 1,
    iBindDeviceType: 2, iB2buaIp: "127.0.0.1", RegUserId: "1001"
};
for (var name in values) {
    c[name] = values[name];
    check(name + " read back", c[name], values[name]);
}
// The password is taken and never read back; iTag takes any value and reads 0.
c.RegPassword = "secret";
check("RegPassword after a write", c.RegPassword, "");
c.iTag = 5;
check("iTag after a write", c.iTag, 0);

WScript.Echo("properties.js: " + failures + " failures");
WScript.Quit(failures);
