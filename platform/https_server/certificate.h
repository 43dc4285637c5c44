#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/foundation/owned.h"

namespace platform::https_server {

using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = Owned<X509, X509_free>;

// What the server presents: a leaf (not an authority; server authentication for IP 127.0.0.1
// and DNS localhost, two years) signed by an authority made for it alone, whose key is thrown
// away once it has signed, so nothing can sign another name under it. Clients trust the
// authority; the leaf and its key stay in memory only. EC P-256 throughout.
struct ServedCertificate {
  std::string authorityPEM;
  X509Ptr leaf;
  PkeyPtr leafKey;
};
ServedCertificate makeServedCertificate();

// Sets up a server's TLS: TLS 1.2 with AEAD suites only (ECDHE with AES-GCM or
// ChaCha20-Poly1305), TLS 1.3, nothing older, no renegotiation; the leaf and its key.
void configureServerTLS(SSL_CTX* ctx, const ServedCertificate& certificate);

}  // namespace platform::https_server
