// Blowfish-CBC speed of the stored format against OpenSSL's, on the same 16 MiB buffer in the same run.

#include "cipher/TableFileCipher.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// 16 MiB is a multiple of both 4 and 8, so fillRange fills every byte with whole quint32 words and
// the plain text is whole 8-byte Blowfish blocks.
constexpr qsizetype kSize = 16 * 1024 * 1024;
constexpr int kRuns = 7;

// Wall time on the steady clock, so load from other processes shows in a run; race keeps the
// fastest run for that reason.
double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Best
{
    // Starting at 1e9 seconds makes the first std::min in race take the first real run.
    double ours = 1e9;
    double theirs = 1e9;
};

// Runs alternate between the two sides so that load from other processes hits both alike; the best run counts.
Best race(const std::function<void()> &ours, const std::function<void()> &theirs)
{
    Best best;
    for (int run = 0; run < kRuns; ++run) {
        best.ours = std::min(best.ours, seconds(ours));
        best.theirs = std::min(best.theirs, seconds(theirs));
    }
    return best;
}

// OpenSSL's Blowfish-CBC with PKCS#7 padding and a zero IV: for non-empty input, the stored format.
QByteArray openSsl(const QByteArray &key, const QByteArray &input, bool encrypt)
{
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    // The IV is eight zero bytes, one Blowfish block.
    const unsigned char iv[8] = {};
    const int enc = encrypt ? 1 : 0;
    // PKCS#7 padding adds 1 to 8 bytes when enciphering, so input + 8 always fits: 16,777,216
    // bytes encipher to 16,777,224. Deciphering writes fewer, and the resize below trims to what
    // was written.
    QByteArray output(input.size() + 8, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    int finalWritten = 0;
    // The key length has to be set between the two init calls: the first picks Blowfish-CBC with
    // no key, then the length becomes 32, and only then does the second call take the key and IV.
    // A failure at any step returns an empty array.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_bf_cbc(), nullptr, nullptr, nullptr, enc) != 1
        || EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size())) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv,
                             enc)
               != 1
        || EVP_CipherUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                            int(input.size()))
               != 1
        || EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) != 1)
        return {};
    output.resize(written + finalWritten);
    return output;
}

double megabytesPerSecond(double seconds)
{
    return double(kSize) / 1e6 / seconds;
}

} // namespace

int main()
{
    // Loading the legacy provider by hand stops OpenSSL from loading the default one by itself, so
    // both are loaded.
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *defaults = OSSL_PROVIDER_load(nullptr, "default");
    if (!legacy || !defaults) {
        std::fprintf(stderr, "bench_cipher: OpenSSL's legacy provider (Blowfish) is not available\n");
        return 1;
    }

    const QByteArray key = QCryptographicHash::hash(QByteArrayLiteral("CalmSeaWind.318"), QCryptographicHash::Sha256);
    QByteArray plain(kSize, Qt::Uninitialized);
    // The fixed seed gives the same plain bytes on every run of the benchmark.
    QRandomGenerator generator(2024);
    generator.fillRange(reinterpret_cast<quint32 *>(plain.data()), kSize / 4);

    TableFileCipher cipher;
    cipher.init(key, int(key.size()));
    QByteArray ours;
    QByteArray theirs;
    const Best encipher = race([&] { cipher.encipherArray(plain, ours); }, [&] { theirs = openSsl(key, plain, true); });
    // The speeds are only comparable if both sides produce the same bytes, which this checks
    // before anything is printed.
    if (ours != theirs) {
        std::fprintf(stderr, "bench_cipher: the enciphered bytes differ from OpenSSL's\n");
        return 1;
    }

    QByteArray oursBack;
    QByteArray theirsBack;
    const Best decipher = race([&] { cipher.decipherArray(ours, oursBack); },
                               [&] { theirsBack = openSsl(key, ours, false); });
    if (oursBack != plain || theirsBack != plain) {
        std::fprintf(stderr, "bench_cipher: deciphering did not give the plain bytes back\n");
        return 1;
    }

    std::printf("Blowfish-CBC, 32-byte key, 16 MiB in memory, best of %d runs (MB = 10^6 bytes)\n", kRuns);
    // The last column is OpenSSL's time over ours: 0.20 s against 0.10 s prints 2.00, so above 1
    // means ours is faster.
    for (const auto &[name, best] : {std::pair{"encipher", encipher}, std::pair{"decipher", decipher}})
        std::printf("  %s: ours %7.1f MB/s   OpenSSL %7.1f MB/s   ours/OpenSSL %.2f\n", name,
                    megabytesPerSecond(best.ours), megabytesPerSecond(best.theirs), best.theirs / best.ours);

    OSSL_PROVIDER_unload(defaults);
    OSSL_PROVIDER_unload(legacy);
    return 0;
}
