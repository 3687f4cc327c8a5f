#pragma once

#include <QString>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace pemzo {

// A SHA-256 fed piece by piece, for files hashed while they stream by.
class Sha256 final {
    Q_DISABLE_COPY(Sha256)
public:
    Sha256();
    ~Sha256();

    // False when the digest couldn't be started; nothing may be verified then.
    bool ok() const { return m_ok; }

    void add(const void* data, std::size_t size);
    // 64 lower-case hexadecimal characters; the hasher is spent.
    QString finish();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> m_context;
    bool m_ok = false;
};

} // namespace pemzo
