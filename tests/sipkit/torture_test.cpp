// Messages after the torture cases of RFC 4475 section 3.1: the valid ones parse, the
// invalid ones are refused.
#include "sipkit/msg/message.h"
#include "sipmsg.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sipkit;
using sipkit_test::Crlf;
using sipkit_test::ParseExact;

namespace {

// Hands whole SIP messages to the parser and checks which it takes and which it refuses. Two
// tables of named messages drive the tests: one loop wants the entries of the first to parse,
// another wants those of the second to fail, and a third encodes the valid ones and parses the
// result again. The last test looks into three valid messages by their position, so the order of
// that table matters. Messages are written with plain \n line ends and pass through Crlf, save for
// the few whose raw bytes are the point.
struct Torture {
    // Shown when a check fails; the loops give no other hint of which message it was.
    const char* name;
    // The bytes handed to ParseExact, start line to body. A std::string carries its length, which
    // the case with a NUL byte depends on: a C string would end there.
    std::string text;
};

// Mandatory headers of a well-formed request, for cases that torture something else.
const char* kBase = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKtt\n"
                    "Max-Forwards: 70\n"
                    "From: <sip:caller@example.net>;tag=t1\n"
                    "To: <sip:callee@example.com>\n"
                    "Call-ID: torture@192.0.2.1\n";

// Builds a request around the one line under test. kBase brings Via, Max-Forwards, From, To and
// Call-ID but neither CSeq nor Content-Length, so both are added here. The CSeq text is a separate
// argument because its method has to equal that of the start line; mismatch01 passes "8 INVITE"
// beside an OPTIONS line to break just that rule. Headers passed as extra must each end in \n, or
// the last would run into Content-Length.
std::string Req(const std::string& line, const std::string& cseq, const std::string& extra,
                const std::string& body = "") {
    // The \n\n after {LEN} closes the header block, so with the default empty body the message
    // ends at the blank line. The chain of + works because line is a std::string; where the tables
    // put a literal next to kBase they wrap it in std::string first, since two char pointers can't
    // be added.
    return Crlf(line + "\n" + kBase + "CSeq: " + cseq + "\n" + extra + "Content-Length: {LEN}\n\n" +
                body);
}

// These stretch the grammar without breaking it: compact header names such as v and m, folded
// lines, percent signs inside a method token, Max-Forwards of 0 and 255, nothing after a status
// code, an unknown Via transport, a scheme other than sip. DetailsOfTheValidMessages reads entries
// 0 (wsinv), 2 (esc01) and 11 (dblreq) by index, so add new cases at the end or move those numbers
// along.
const std::vector<Torture>& Valid() {
    // Built on the first call and kept, so the tests share one table. Two rules hold for bytes
    // written as \x escapes. An escape takes in as many hex digits as follow: "\x07 NUL" works
    // because the space ends it, while a digit or a letter a to f right behind it would need the
    // literal split in two. And \x00 won't do, since a string made from the literal would stop
    // there.
    static const std::vector<Torture> k = {
        {"wsinv: folding, odd spacing, compact forms, quoted escapes",
         Crlf("INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\n"
              "TO :\n"
              " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\n"
              "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\n"
              "  ;\n"
              "  tag = 98asjd8\n"
              "MaX-fOrWaRdS: 0068\n"
              "Call-ID: wsinv.ndaksdj@192.0.2.1\n"
              "Content-Length   : {LEN}\n"
              "cseq: 0009\n"
              "  INVITE\n"
              "Via  : SIP  /   2.0\n"
              " /UDP\n"
              "    192.0.2.2;branch=390skdjuw\n"
              "s :\n"
              "NewFangledHeader:   newfangled value\n"
              " continued newfangled value\n"
              "UnknownHeaderWithUnusualValue: ;;,,;;,;\n"
              "Content-Type: application/sdp\n"
              "Route:\n"
              " <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\n"
              "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\n"
              "  branch  =   z9hG4bK9ikj8  ,\n"
              " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\n"
              " z9hG4bK30239\n"
              "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\n"
              "      newvalue ;\n"
              "  secondparam ; q = 0.33\n"
              "\n"
              "v=0\n"
              "o=mhandley 29739 7272939 IN IP4 192.0.2.3\n"
              "s=-\n"
              "c=IN IP4 192.0.2.4\n"
              "t=0 0\n"
              "m=audio 49217 RTP/AVP 0 12\n"
              "m=video 3227 RTP/AVP 31\n"
              "a=rtpmap:31 LPC\n")},
        {"intmeth: unusual method and URI characters",
         Crlf("!interesting-Method0123456789_*+`.%indeed'~ "
              "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too."
              "(doesn't-it)@example.com SIP/2.0\n"
              "Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK-.!%66*_+`'~\n"
              "To: \"BEL:\\\x07 NUL:\\\x01 DEL:\\\x7f\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/"
              "crazy?,/;;*@example.com>\n"
              "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;"
              "fromParam''~+*_!.-%=\"\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x8E\xD1"
              "\x89\xD0\xB8\xD0\xB9\";tag=_token~1'+`*%!-.\n"
              "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\n"
              "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\n"
              "Max-Forwards: 255\n"
              "extensionHeader-!.%*+_`'~: \xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB\n"
              "Content-Length: 0\n\n")},
        {"esc01: escaped characters in URIs",
         Crlf("INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0\n"
              "To: sip:%75se%72@example.com\n"
              "From: <sip:I%20have%20spaces@example.net>;tag=938\n"
              "Max-Forwards: 87\n"
              "i: esc01.239409asdfakjkn23onasd0-3234\n"
              "CSeq: 234234 INVITE\n"
              "Via: SIP/2.0/UDP host5.example.net;branch=z9hG4bKkdjuw\n"
              "C: application/sdp\n"
              "Contact:\n"
              "  <sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>\n"
              "Content-Length: {LEN}\n\n"
              "v=0\n"
              "o=mhandley 29739 7272939 IN IP4 192.0.2.1\n")},
        {"escnull: escaped NUL in URIs",
         Crlf("REGISTER sip:example.com SIP/2.0\n"
              "To: sip:null-%00-null@example.com\n"
              "From: sip:null-%00-null@example.com;tag=839923423\n"
              "Max-Forwards: 70\n"
              "Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd\n"
              "CSeq: 14398234 REGISTER\n"
              "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw\n"
              "Contact: <sip:%00@host5.example.com>\n"
              "Contact: <sip:%00%00@host5.example.com>\n"
              "L:0\n\n")},
        {"esc02: escapes in a method name are part of the token",
         Crlf("RE%47IST%45R sip:registrar.example.com SIP/2.0\n"
              "To: \"%Z%45\" <sip:resource@example.com>\n"
              "From: \"%Z%45\" <sip:resource@example.com>;tag=f232jadfj23\n"
              "Call-ID: esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf\n"
              "Via: SIP/2.0/TCP host.example.com;branch=z9hG4bK209%fzsnel234\n"
              "CSeq: 29344 RE%47IST%45R\n"
              "Max-Forwards: 70\n"
              "Contact: <sip:alias1@host1.example.com>\n"
              "C%6Fntact: <sip:alias2@host2.example.com>\n"
              "Contact: <sip:alias3@host3.example.com>\n"
              "l: 0\n\n")},
        {"lwsdisp: no space between display name and <",
         Crlf("OPTIONS sip:user@example.com SIP/2.0\n"
              "To: sip:user@example.com\n"
              "From: caller<sip:caller@example.com>;tag=323\n"
              "Max-Forwards: 70\n"
              "Call-ID: lwsdisp.1234abcd@funky.example.com\n"
              "CSeq: 60 OPTIONS\n"
              "Via: SIP/2.0/UDP funky.example.com;branch=z9hG4bKkdjuw\n"
              "l: 0\n\n")},
        {"semiuri: semicolon-separated user parameters",
         Crlf("OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0\n"
              "To: sip:j_user@example.com\n"
              "From: sip:caller@example.org;tag=33242\n"
              "Max-Forwards: 3\n"
              "Call-ID: semiuri.0ha0isndaksdj\n"
              "CSeq: 8 OPTIONS\n"
              "Accept: application/sdp, application/pkcs7-mime,\n"
              "        multipart/mixed, multipart/signed,\n"
              "        message/sip, message/sipfrag\n"
              "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKkdjuw\n"
              "l: 0\n\n")},
        {"transports: unknown transports in Via",
         Crlf("OPTIONS sip:user@example.com SIP/2.0\n"
              "To: sip:user@example.com\n"
              "From: <sip:caller@example.com>;tag=323\n"
              "Max-Forwards: 70\n"
              "Call-ID: transports.kijh4akdnaqjkwendsasfdj\n"
              "Accept: application/sdp\n"
              "CSeq: 60 OPTIONS\n"
              "Via: SIP/2.0/UDP t1.example.com;branch=z9hG4bKkdjuw\n"
              "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\n"
              "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj\n"
              "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\n"
              "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee\n"
              "l: 0\n\n")},
        {"mpart01: multipart body",
         Crlf("MESSAGE sip:kumiko@example.org SIP/2.0\n"
              "Via: SIP/2.0/UDP "
              "127.0.0.1:5070;branch=z9hG4bK-d87543-4dade06d0bdb11ee-1--d87543-;rport\n"
              "Max-Forwards: 70\n"
              "Route: <sip:127.0.0.1:5080>\n"
              "Identity: "
              "r5mwreLuyDRYBi/0TiPwEsY3rEVsk/"
              "G2WxhgTV1PF7hHuLIK0YWVKZhKv9Mj8UeXqkMVbnVq37CD+813gvYjcBUaZngQmXc9WNZSDNGCzA+"
              "fWl9MEUHWIZo1CeJebdY/XlgKeTa0Olvq0rt70Q5jiSfbqMJmQFteeivUhkMWYUA=\n"
              "Contact: <sip:fluffy@127.0.0.1:5070>\n"
              "To: <sip:kumiko@example.org>\n"
              "From: <sip:fluffy@example.com>;tag=2fb0dcc9\n"
              "Call-ID: 3d9485ad0c49859b@Q02\n"
              "CSeq: 1 MESSAGE\n"
              "Content-Transfer-Encoding: binary\n"
              "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\n"
              "Date: Sat, 15 Oct 2005 04:44:56 GMT\n"
              "User-Agent: SIPimp.org/0.2.5 (curses)\n"
              "Content-Length: {LEN}\n\n"
              "--7a9cbec02ceef655\n"
              "Content-Type: text/plain\n"
              "Content-Transfer-Encoding: binary\n\n"
              "Hello\n"
              "--7a9cbec02ceef655--\n")},
        {"unreason: reason phrase with escapes and UTF-8",
         Crlf("SIP/2.0 200 = 2**3 * 5**2 \xD0\xBD\xD0\xBE \xD1\x81\xD1\x82\xD0\xBE "
              "\xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE "
              "\xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD1\x82\xD1\x8C - \xD0\xBF\xD1\x80\xD0\xBE"
              "\xD1\x81\xD1\x82\xD0\xBE\xD0\xB5\n"
              "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923\n"
              "Call-ID: unreason.1234ksdfak3j2erwedfsASdf\n"
              "CSeq: 35 INVITE\n"
              "From: sip:user@example.com;tag=11141343\n"
              "To: sip:user@example.edu;tag=2229\n"
              "Content-Length: 0\n\n")},
        {"noreason: empty reason phrase",
         Crlf("SIP/2.0 100 \n"
              "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe\n"
              "Call-ID: noreason.asndj203insdf99223ndf\n"
              "CSeq: 35 INVITE\n"
              "From: <sip:user@example.com>;tag=39ansfi3\n"
              "To: <sip:user@example.edu>;tag=902jndnke3\n"
              "Content-Length: 0\n\n")},
        {"dblreq: a second request after the first's Content-Length is not read",
         Crlf("REGISTER sip:example.com SIP/2.0\n"
              "To: sip:j.user@example.com\n"
              "From: sip:j.user@example.com;tag=43251j3j324\n"
              "Max-Forwards: 8\n"
              "I: dblreq.0ha0isndaksdj99sdfafnl3lk233412\n"
              "Contact: sip:j.user@host.example.com\n"
              "CSeq: 8 REGISTER\n"
              "Via: SIP/2.0/UDP 192.0.2.125;branch=z9hG4bKkdjuw23492\n"
              "Content-Length: 0\n\n"
              "INVITE sip:joe@example.com SIP/2.0\n"
              "t: sip:joe@example.com\n")},
        {"zeromf: Max-Forwards 0",
         Crlf("OPTIONS sip:user@example.com SIP/2.0\n"
              "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKzmf\n"
              "Max-Forwards: 0\n"
              "From: <sip:caller@example.net>;tag=t1\nTo: <sip:user@example.com>\n"
              "Call-ID: zeromf.1\nCSeq: 1 OPTIONS\nl: 0\n\n")},
        {"novelsc: unknown scheme in To", Crlf("OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0\n"
                                               "To: <isbn:2983792873>\n"
                                               "From: <http://www.example.com>;tag=3234233\n"
                                               "Call-ID: novelsc.1234@192.0.2.101\n"
                                               "CSeq: 1 OPTIONS\n"
                                               "Max-Forwards: 70\n"
                                               "Via: SIP/2.0/UDP 192.0.2.101;branch=z9hG4bKnovel\n"
                                               "l: 0\n\n")},
    };
    return k;
}

// A case made with Req keeps the rest of the message well-formed, so its refusal comes down to the
// fault it is named for. insuf goes the other way and leaves out From, To, Call-ID and
// Max-Forwards together. The table is only looped over, never indexed, so its order is free.
const std::vector<Torture>& Invalid() {
    // Some numbers here turn into small ones if they are cut to a machine word: the CSeq
    // 36893488147419103232 is 2^65, which leaves 0 in 64 bits, and the status 4294967301 is 2^32 +
    // 5, which leaves 5 in 32 bits. The range must therefore be judged before any wrap, not on the
    // result. In clerr the header announces 9999 bytes, but the body is "v=0" and a line end, 5
    // bytes with CRLF.
    static const std::vector<Torture> k = {
        {"badinv01: extraneous header field separators",
         Crlf("INVITE sip:user@example.com SIP/2.0\n"
              "To: sip:j.user@example.com\n"
              "From: sip:caller@example.net;tag=134161461246\n"
              "Max-Forwards: 7\n"
              "Call-ID: badinv01.0ha0isndaksdjasdf3234nas\n"
              "CSeq: 8 INVITE\n"
              "Via: SIP/2.0/UDP 192.0.2.15;;,;,,\n"
              "Contact: \"Joe\" <sip:joe@example.org>;;;;\n"
              "Content-Length: 0\n\n")},
        {"clerr: Content-Length larger than the message",
         Crlf(std::string("INVITE sip:user@example.com SIP/2.0\n") + kBase +
              "CSeq: 1 INVITE\nContent-Type: application/sdp\nContent-Length: 9999\n\nv=0\n")},
        {"ncl: negative Content-Length",
         Crlf(std::string("INVITE sip:user@example.com SIP/2.0\n") + kBase +
              "CSeq: 1 INVITE\nContent-Length: -999\n\nv=0\n")},
        {"scalar02: overlarge request scalars",
         Crlf(std::string("REGISTER sip:example.com SIP/2.0\n") +
              "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bK342sdfoi3\n"
              "To: <sip:user@example.com>\nFrom: <sip:user@example.com>;tag=239232jh3\n"
              "CSeq: 36893488147419103232 REGISTER\nCall-ID: "
              "scalar02.23o0pd9vanlq3wnrlnewofjas9ui32\n"
              "Max-Forwards: 300\nExpires: 1000000000000000000000000000000000\n"
              "Contact: <sip:user@host129.example.com>;expires=280297596632815\n"
              "Content-Length: 0\n\n")},
        {"scalarlg: overlarge response scalars",
         Crlf(
             "SIP/2.0 503 Service Unavailable\n"
             "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bKzzxdiwo34sw;received=192.0.2.129\n"
             "To: <sip:user@example.com>\nFrom: <sip:other@example.net>;tag=2easdjfejw\n"
             "CSeq: 9292394834772304023312 OPTIONS\nCall-ID: "
             "scalarlg.noase0of0234hn2qofoaf0232aewf2394r\n"
             "Retry-After: 949302838503028349304023988\n"
             "Warning: 1812 overture \"In Progress\"\nContent-Length: 0\n\n")},
        {"quotbal: unterminated quoted string in a display name",
         Crlf(std::string("INVITE sip:user@example.com SIP/2.0\n") +
              "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKqb\nMax-Forwards: 70\n"
              "From: \"Mr. J. User <sip:j.user@example.com>;tag=93334\n"
              "To: <sip:user@example.com>\nCall-ID: quotbal.aksdj\nCSeq: 1 INVITE\n"
              "Content-Length: 0\n\n")},
        {"ltgtruri: Request-URI in <>",
         Req("INVITE <sip:user@example.com> SIP/2.0", "1 INVITE", "")},
        {"lwsruri: white space inside the Request-URI",
         Req("INVITE sip:user@example.com; lr SIP/2.0", "1 INVITE", "")},
        {"lwsstart: several spaces between start-line elements",
         Req("INVITE  sip:user@example.com  SIP/2.0", "1 INVITE", "")},
        {"trws: space at the end of the request line",
         Req("OPTIONS sip:remote-target@example.com SIP/2.0 ", "1 OPTIONS", "")},
        {"escruri: headers in the Request-URI",
         Req("INVITE sip:user@example.com?Route=%3Csip:example.com%3E SIP/2.0", "1 INVITE", "")},
        {"regbadct: a Contact URI with '?' outside <>",
         Crlf(std::string("REGISTER sip:example.com SIP/2.0\n") + kBase +
              "CSeq: 1 REGISTER\nContact: sip:user@example.com?Route=%3Csip:sip.example.com%3E\n"
              "l: 0\n\n")},
        {"badaddr: spaces inside an addr-spec",
         Crlf(std::string("OPTIONS sip:user@example.com SIP/2.0\n") +
              "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKba\nMax-Forwards: 70\n"
              "From: <sip:caller@example.net>;tag=1\nTo: <sip:user@ example.com>\n"
              "Call-ID: badaddr.1\nCSeq: 1 OPTIONS\nl: 0\n\n")},
        {"baddn: non-token characters in a display name",
         Crlf(std::string("OPTIONS sip:t.watson@example.org SIP/2.0\n") +
              "Via: SIP/2.0/UDP c.example.com:5060;branch=z9hG4bKkdjuw\nMax-Forwards: 70\n"
              "From: Bell, Alexander <sip:a.g.bell@example.com>;tag=43\n"
              "To: Watson, Thomas <sip:t.watson@example.org>\nCall-ID: baddn.31415@c.example.com\n"
              "CSeq: 3923239 OPTIONS\nl: 0\n\n")},
        {"badvers: unknown protocol version",
         Req("OPTIONS sip:t.watson@example.org SIP/7.0", "1 OPTIONS", "")},
        {"mismatch01: start line and CSeq method differ",
         Req("OPTIONS sip:user@example.com SIP/2.0", "8 INVITE", "")},
        {"mismatch02: unknown method with CSeq mismatch",
         Req("NEWMETHOD sip:user@example.com SIP/2.0", "8 INVITE", "")},
        {"bigcode: overlarge status code",
         Crlf("SIP/2.0 4294967301 better not break the receiver\n"
              "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe\n"
              "Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i\n"
              "CSeq: 353494 INVITE\nFrom: <sip:user@example.com>;tag=39ansfi3\n"
              "To: <sip:user@example.edu>;tag=902jndnke3\nContent-Length: 0\n\n")},
        {"insuf: mandatory headers missing",
         Crlf("INVITE sip:user@example.com SIP/2.0\nCSeq: 193942 INVITE\n"
              "Via: SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj.insuf\nContent-Length: 0\n\n")},
        {"multi01: single-value headers repeated",
         Crlf(std::string("INVITE sip:user@company.com SIP/2.0\n") +
              "Contact: <sip:caller@host25.example.net>\nVia: SIP/2.0/UDP "
              "192.0.2.25;branch=z9hG4bKkdjuw\n"
              "Max-Forwards: 70\nCSeq: 5 INVITE\nCall-ID: multi01.98asdh@192.0.2.1\n"
              "CSeq: 59 INVITE\nCall-ID: multi01.98asdh@192.0.2.2\n"
              "From: sip:caller@example.com;tag=3413415\nTo: sip:user@example.com\n"
              "To: sip:other@example.net\nFrom: sip:caller@example.net;tag=2923420123\n"
              "l: 0\n\n")},
        {"no end of headers", Crlf(std::string("OPTIONS sip:u@example.com SIP/2.0\n") + kBase)},
        {"folded start line", Crlf(std::string("OPTIONS sip:u@example.com\n SIP/2.0\n") + kBase +
                                   "CSeq: 1 OPTIONS\n\n")},
        {"NUL in a header",
         [] {
             // Spelled with \r\n because this piece doesn't go through Crlf; only the headers
             // joined on below do.
             std::string t = "OPTIONS sip:u@example.com SIP/2.0\r\nX: a";
             // The NUL has to be appended as a char. Inside the literal it would end the
             // conversion to std::string, and the case would no longer hold a NUL at all.
             t.push_back('\0');
             // X ends up with the three bytes a, NUL, b as its value. Joining std::string objects
             // goes by length, so the NUL survives. The mandatory headers and the blank line
             // follow, which leaves that byte as the thing to refuse.
             return t + "b\r\n" + Crlf(std::string(kBase) + "CSeq: 1 OPTIONS\n\n");
         }()},
        {"wake-up byte", "B"},
        {"empty", ""},
    };
    // The last two entries are raw as well: a single byte and no bytes, input that ends before
    // there is a start line to read.
    return k;
}

} // namespace

TEST(SipTorture, ValidMessagesParse) {
    for (const auto& t : Valid()) {
        // EXPECT lets the loop go on, so one refused message doesn't hide the results of those
        // after it. Only acceptance is checked here, not what the fields came out as.
        EXPECT_TRUE(ParseExact(t.text)) << t.name;
    }
}

// Serialised, a valid message parses again and serialises to the same text.
TEST(SipTorture, ValidMessagesSurviveReserialisation) {
    for (const auto& t : Valid()) {
        // The checks below don't print the name themselves; the trace adds it to whichever of them
        // fails.
        SCOPED_TRACE(t.name);
        auto msg = ParseExact(t.text);
        // The message is dereferenced next, so a failed parse has to stop here. ASSERT leaves the
        // whole test, and the cases after this one are then not run.
        ASSERT_TRUE(msg);
        // The first encoding is the reference, not t.text, which leaves the encoder free to write
        // a message its own way, for instance without the folds and odd spacing of wsinv.
        std::string first = EncodeMessage(*msg);
        auto again = ParseExact(first);
        ASSERT_TRUE(again) << first;
        // Encoding must have settled after one pass. A field that is lost, added or reordered on
        // each trip would show up as a difference here.
        EXPECT_EQ(EncodeMessage(*again), first);
    }
}

TEST(SipTorture, InvalidMessagesAreRefused) {
    for (const auto& t : Invalid()) {
        // A refusal is a false result from ParseExact; the reason for it isn't examined.
        EXPECT_FALSE(ParseExact(t.text)) << t.name;
    }
}

TEST(SipTorture, DetailsOfTheValidMessages) {
    // wsinv, the entry with the most liberties in spacing and folding. The checks below show that
    // these leave no trace in the parsed fields.
    auto ws = ParseExact(Valid()[0].text);
    ASSERT_TRUE(ws);
    // Written as 0068: leading zeros are dropped and the number is read as decimal, not octal. The
    // same goes for the CSeq 0009 below, where 9 isn't even an octal digit.
    EXPECT_EQ(ws->maxForwards, 68);
    EXPECT_EQ(ws->cseq, 9u);
    // Three entries from two header fields: "Via" holds one, and the compact "v" holds two
    // separated by a comma. They keep the order of the message. ASSERT, because the lines below
    // index up to 2.
    ASSERT_EQ(ws->vias.size(), 3u);
    // The source has "SIP  /   2.0", a fold, then "/UDP"; white space around the slashes goes and
    // the three parts are joined again.
    EXPECT_EQ(ws->vias[0].protocol, "SIP/2.0/UDP");
    EXPECT_EQ(ws->vias[1].protocol, "SIP/2.0/TCP");
    // The value sits on the line after "branch=", so the fold between the equals sign and the
    // value has to be skipped.
    EXPECT_EQ(FindParam(ws->vias[2].params, "branch")->value, "z9hG4bK30239");
    EXPECT_EQ(FindParam(ws->to->addr.params, "tag")->value, "1918181833n");
    EXPECT_EQ(FindParam(ws->from->addr.params, "tag")->value, "98asjd8");
    // The one contact comes from the compact name "m". Its quoted display name has escaped quotes
    // in it, which must not end the string early.
    ASSERT_EQ(ws->contacts.size(), 1u);
    EXPECT_EQ(FindParam(ws->contacts[0]->addr.params, "q")->value, "0.33");
    // A fold counts as one space: the line end and the blank that starts the next line become a
    // single separator, and the blanks after the colon are trimmed.
    EXPECT_EQ(ws->Find("NewFangledHeader")->value, "newfangled value continued newfangled value");
    // The first 5 bytes are v, =, 0, CR and LF. The blank line before them isn't part of the body,
    // and the body keeps its line ends.
    EXPECT_EQ(ws->body->text.substr(0, 5), "v=0\r\n");

    auto esc = ParseExact(Valid()[2].text);
    ASSERT_TRUE(esc);
    // %3A is ':' and %40 is '@'. The URI must be split at its one literal '@' before anything is
    // decoded, or example.com would be taken for the host in place of example.net.
    EXPECT_EQ(Unescape(esc->requestUri.user), "sips:user@example.com");
    // The To URI has no angle brackets; %75 is 'u' and %72 is 'r'.
    EXPECT_EQ(Unescape(esc->to->addr.uri.user), "user");

    // dblreq says Content-Length 0 and then goes on with an INVITE. The method must be that of the
    // first request, and the rest must not turn up as its body.
    auto dbl = ParseExact(Valid()[11].text);
    ASSERT_TRUE(dbl);
    EXPECT_EQ(dbl->method, "REGISTER");
    // No body object and an empty one are both accepted; the null test has to come first because
    // the second half dereferences body.
    EXPECT_TRUE(!dbl->body || dbl->body->text.empty());
}
