#pragma once

#include <QtGlobal>

// Blowfish CBC deciphering of many blocks at once with AVX-512, where the processor has it: the S-box look-ups of
// sixteen blocks are one gather each, and two groups of sixteen run side by side.
namespace BlowfishWide {

// Whether this processor can run decipher(), and the caller has not turned it off.
bool available();
// Turns the wide path off or on again, so that both paths can be compared on one machine.
void setEnabled(bool enabled);

// Deciphers the longest run of whole groups of 32 blocks at the start of in (count blocks of 8 bytes) into out
// (which may be in), chained from (chainL, chainR), which end as the last ciphertext block deciphered. p and s are
// the keyed P-array (18 words) and S-boxes (4 x 256 words). Returns the number of blocks deciphered.
qsizetype decipher(const quint32 *p, const quint32 *s, const uchar *in, uchar *out, qsizetype count, quint32 &chainL,
                   quint32 &chainR);

} // namespace BlowfishWide
