// The TLS keys of the forwarding as read at start: the switch's values, the
// files that cannot be used (each refusal names the file and why), and what
// is only worth a warning. Against the certificates make-test-certs makes.
#include "ForwardTls.h"

#include "TestCertificates.h"
#include "TlsContext.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vesper::forward {
namespace {

// Puts the folder in place of each "{dir}". The text is taken by value, so the caller's string
// stays as it is and the table's char pointers can be passed directly.
std::string withFolder(std::string text, const std::string& folder)
{
    // One expected text can hold two placeholders, as the one for bob.key and alice.pem does,
    // hence the loop. The search resumes where the folder was just inserted, so the folder's own
    // path must not contain "{dir}", or the loop would never end.
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
        text.replace(at, 5, folder);
    return text;
}

// Runs forwardTls once per table row and compares all three results: context, problem and warning.
// The checks on a row are EXPECTs, so a failing row doesn't keep the later ones from running.
TEST(ForwardTls, KeysToAContextARefusalOrAWarning)
{
    // Must outlive the loop: its destructor removes the folder with the certificates in it.
    QTemporaryDir dir;
    // The slash at the end lets "{dir}ca.pem" become a full path by plain replacement.
    const std::string folder = dir.path().toStdString() + "/";
    ASSERT_TRUE(test::makeTestCertificates(folder));

    struct Case {
        const char* name;
        ForwardTlsKeys keys; // "{dir}" stands for the certificates' folder
        // Whether a context is expected. False covers both plain TCP and a refusal; only the
        // problem text tells them apart.
        bool tls;
        // Compared whole, unless it ends in ": "; then it is only the beginning of what is
        // expected.
        const char* problem;
        // Can come with a context (the expired certificate) or without one (files but no switch).
        const char* warning;
    };
    const Case cases[] = {
        { "no keys: plain TCP", { "", "", "", "" }, false, "", "" },
        { "an explicit no leaves the files alone", { "no", "ca.pem", "nope.pem", "" }, false, "", "" },
        { "files without the switch", { "", "ca.pem", "", "" }, false, "",
            "VesperServer.ForwardCA, ForwardCertificate and ForwardPrivateKey are used only with "
            "VesperServer.ForwardTls=yes: forwarding without TLS" },
        { "neither yes nor no", { "on", "ca.pem", "", "" }, false,
            "cannot forward: VesperServer.ForwardTls \"on\" is neither yes nor no", "" },
        { "yes is case-sensitive like every yes of the file", { "Yes", "", "", "" }, false,
            "cannot forward: VesperServer.ForwardTls \"Yes\" is neither yes nor no", "" },
        { "the system's CAs", { "yes", "", "", "" }, true, "", "" },
        { "a CA beside the property file, blanks around", { " yes ", " ca.pem ", "", "" }, true, "", "" },
        { "a CA by its full path", { "yes", "{dir}other-ca.pem", "", "" }, true, "", "" },
        { "a client certificate", { "yes", "ca.pem", "alice.pem", "alice.key" }, true, "", "" },
        { "missing CA", { "yes", "nope.pem", "", "" }, false,
            "cannot forward over TLS: CA {dir}nope.pem: No such file or directory", "" },
        { "a CA file without a certificate", { "yes", "alice.key", "", "" }, false,
            "cannot forward over TLS: CA {dir}alice.key: ", "" },
        { "certificate without key", { "yes", "ca.pem", "alice.pem", "" }, false,
            "cannot forward over TLS: certificate {dir}alice.pem without a private key", "" },
        { "key without certificate", { "yes", "ca.pem", "", "alice.key" }, false,
            "cannot forward over TLS: private key {dir}alice.key without a certificate", "" },
        { "missing key", { "yes", "ca.pem", "alice.pem", "nope.key" }, false,
            "cannot forward over TLS: private key {dir}nope.key: No such file or directory", "" },
        { "a key of another certificate", { "yes", "ca.pem", "alice.pem", "bob.key" }, false,
            "cannot forward over TLS: private key {dir}bob.key does not match the certificate {dir}alice.pem",
            "" },
        { "an expired client certificate", { "yes", "ca.pem", "expired.pem", "expired.key" }, true, "",
            "VesperServer.ForwardCertificate {dir}expired.pem expired on 2020-02-01 00:00:00 UTC: collectors "
            "that check it will refuse it" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table is const. Only the CA is expanded, so "{dir}" in another key
        // would reach forwardTls unreplaced.
        ForwardTlsKeys keys = c.keys;
        keys.ca = withFolder(keys.ca, folder);
        const ForwardTlsSetup setup = forwardTls(keys, folder);
        EXPECT_EQ(setup.context != nullptr, c.tls);
        const std::string problem = withFolder(c.problem, folder);
        // The library's own words after the file name are its to choose.
        if (problem.ends_with(": "))
            EXPECT_TRUE(setup.problem.starts_with(problem) && setup.problem.size() > problem.size())
                << setup.problem;
        else
            EXPECT_EQ(setup.problem, problem);
        // Always compared whole, so an empty entry demands that there is no warning.
        EXPECT_EQ(setup.warning, withFolder(c.warning, folder));
    }
}

} // namespace
} // namespace vesper::forward
