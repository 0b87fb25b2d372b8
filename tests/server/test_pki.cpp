/*
 * Makes a throwaway certificate authority and server certificates by running the openssl program
 * inside a fresh directory under /tmp. The constructor makes the directory and the trusted "ca"
 * pair, Issue then writes an extension file, a key and a request, and signs it, and the destructor
 * deletes the whole directory. Every command runs from inside that directory and appends its
 * output to openssl.log there.
 */
#include "test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace velanti::testing {

TestPki::TestPki() {
    // mkdtemp replaces the XXXXXX in place, so after success pattern holds the created path.
    char pattern[] = "/tmp/velanti-pki-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    dir_ = pattern;
    valid_ = MakeAuthority("ca", "/CN=Velanti Test CA");
}

TestPki::~TestPki() {
    if (!dir_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool TestPki::Run(const std::string& command) {
    // Paths are made here from a fixed pattern, so quoting them is enough.
    const std::string line = "cd '" + dir_ + "' && " + command + " >>openssl.log 2>&1";
    return std::system(line.c_str()) == 0;
}

bool TestPki::MakeAuthority(const std::string& stem, const std::string& subject) {
    return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
               "-subj '" +
               subject + "' -keyout " + stem + ".key -out " + stem + ".pem");
}

TestPki::Server TestPki::Issue(const std::string& name, const std::string& altNames, bool trusted) {
    // An untrusted authority is made fresh for each call and named after the server, for example
    // "localhost-untrusted-ca" for name "localhost".
    const std::string authority = trusted ? "ca" : name + "-untrusted-ca";
    if (!trusted && !MakeAuthority(authority, "/CN=Untrusted CA for " + name))
        return {};
    {
        // The inner scope closes the stream, so the file is flushed before openssl reads it.
        std::ofstream extensions(dir_ + "/" + name + ".ext");
        extensions << "subjectAltName=" << altNames << "\n"
                   << "extendedKeyUsage=serverAuth\n";
    }
    // The && stops at the first failing command, so signing is skipped when key generation fails.
    const bool made =
        Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name +
            "' -keyout " + name + ".key -out " + name + ".csr") &&
        Run("openssl x509 -req -days 2 -in " + name + ".csr -CA " + authority + ".pem -CAkey " +
            authority + ".key -CAcreateserial -extfile " + name + ".ext -out " + name + ".pem");
    if (!made)
        return {};
    return Server{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
}

} // namespace velanti::testing
