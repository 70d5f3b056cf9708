#pragma once

#include <QtGlobal>
#include <array>
#include <cstddef>

inline constexpr std::size_t kBlowfishPWords = 18;
inline constexpr std::size_t kBlowfishSWords = 4 * 256;

// Initial contents of the Blowfish P-array and of the four S-boxes (S-box k at words 256*k .. 256*k+255).
extern const std::array<quint32, kBlowfishPWords> kBlowfishInitialP;
extern const std::array<quint32, kBlowfishSWords> kBlowfishInitialS;
