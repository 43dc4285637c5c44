/*
 * Makes a throwaway two-level certificate chain with OpenSSL and installs it in a server's TLS
 * context. makeServedCertificate creates an authority key and a self-signed authority certificate,
 * then a leaf key and a leaf certificate signed by that authority. Both certificates come from
 * makeCertificate, which fills in the serial, validity, key, names and extensions before signing.
 * Any OpenSSL failure ends in fatalError, so a caller never sees a half-made result.
 * configureServerTLS then puts the leaf and its key into a context.
 */
#include "platform/https_server/certificate.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <utility>

#include "platform/foundation/console.h"

namespace platform::https_server {

namespace {

PkeyPtr makeKey() {
  // The key is an EC key on curve P-256, created through the default library context.
  const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // The checks short-circuit, so the first failing step reaches fatalError.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") != 1 ||
      EVP_PKEY_generate(ctx.get(), &key) != 1)
    fatalError("https server: cannot make a key");
  return PkeyPtr(key);
}

// Long enough that a service left running never sees it expire.
constexpr long kValidSeconds = 2L * 365 * 24 * 3600;

// The CN is appended to the certificate's own subject name, and the returned pointer stays owned
// by the certificate.
X509_NAME* named(X509* cert, const char* commonName) {
  X509_NAME* name = X509_get_subject_name(cert);
  if (!name || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                          -1, -1, 0) != 1)
    fatalError("https server: cannot name the certificate");
  return name;
}

// A certificate of `key` for `commonName` with `extensions`, signed by `issuer` with
// `issuerKey` (itself and `key` when `issuer` is none).
X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                        std::initializer_list<std::pair<int, const char*>> extensions) {
  X509Ptr cert(X509_new());
  // Version value 2 means X.509 v3, which the extensions below require.
  bool ok = cert && X509_set_version(cert.get(), 2) == 1;
  const Owned<BIGNUM, BN_free> serial(BN_new());
  // The serial is 63 random bits with the top bit set, so it is positive and always exactly 63
  // bits long.
  ok = ok && serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
       BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr;
  // notBefore is set a minute in the past to absorb small clock differences. notAfter is
  // kValidSeconds ahead, which is 63,072,000 s.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds);
  ok = ok && X509_set_pubkey(cert.get(), key) == 1;
  if (!ok) fatalError("https server: cannot fill the certificate");
  X509_NAME* subject = named(cert.get(), commonName);
  // With no issuer, the certificate names itself as issuer, which makes it self-signed.
  if (X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) != 1)
    fatalError("https server: cannot name the certificate's issuer");

  X509V3_CTX ctx;
  // The issuer goes in the context so that "keyid:always" can copy the issuer's subject key
  // identifier. A self-signed certificate takes that identifier from itself.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    // Extensions are added in list order.
    const Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) fatalError("https server: cannot add a certificate extension");
  }
  // The certificate is signed with SHA-256, by the issuer's key or else by its own key.
  if (X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) <= 0)
    fatalError("https server: cannot sign the certificate");
  return cert;
}

std::string toPEM(X509* cert) {
  const Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fatalError("https server: cannot write the certificate");
  char* data = nullptr;
  // The data points into the BIO's memory and is not null-terminated, so it is copied with its
  // size before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

ServedCertificate makeServedCertificate() {
  ServedCertificate made;
  X509Ptr authority;
  {
    // the subject key identifier before the authority key identifier, which is taken from it
    PkeyPtr authorityKey = makeKey();
    // pathlen:0 lets this authority sign end-entity certificates only, never another authority.
    authority = makeCertificate(authorityKey.get(), "OrvaneVPN loopback authority", nullptr, nullptr,
                                {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"}});
    made.leafKey = makeKey();
    made.leaf = makeCertificate(made.leafKey.get(), "OrvaneVPN loopback", authority.get(), authorityKey.get(),
                                {{NID_basic_constraints, "critical,CA:FALSE"},
                                 {NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"},
                                 {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}});
  }  // the authority's key goes here: it signs nothing else
  // Only the authority's certificate outlives its key, and only as PEM text.
  made.authorityPEM = toPEM(authority.get());
  return made;
}

void configureServerTLS(SSL_CTX* ctx, const ServedCertificate& certificate) {
  // check_private_key confirms that the key matches the leaf. The cipher list governs TLS 1.2
  // only, because TLS 1.3 suites are configured separately.
  const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1 &&
                  SSL_CTX_use_certificate(ctx, certificate.leaf.get()) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, certificate.leafKey.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) fatalError("https server: TLS setup failed");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
}

}  // namespace platform::https_server
