#include "tarnfold/utils/hash_utils.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QLoggingCategory>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {
Q_LOGGING_CATEGORY(lc, "tarnfold.utils.hash_utils", QtInfoMsg)
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::runtime_error("EVP_DigestInit_ex failed");
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(ctx_, data, size);
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    return to_hex_upper(digest, len);
}

std::string to_hex_upper(const std::uint8_t* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return out;
}

std::string sha256_file(const std::filesystem::path& path, std::size_t block_size)
{
    if (block_size == 0) throw std::invalid_argument("block_size debe ser > 0");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("open", path,
                                                std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    Sha256 digest;
    std::vector<char> buffer(block_size);
    while (true) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) digest.update(buffer.data(), static_cast<std::size_t>(got));
        if (in.bad()) {
            throw std::filesystem::filesystem_error("read", path, std::error_code(EIO, std::generic_category()));
        }
        if (got == 0 || in.eof()) break;
    }
    std::string hex = digest.hex();
    qCInfo(lc).noquote() << QStringLiteral("SHA-256 de %1: %2")
                                .arg(qstr(path.filename()), QString::fromStdString(hex));
    return hex;
}

}  // namespace tarnfold
