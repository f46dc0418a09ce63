#pragma once

#include "Parameters/ParameterModel.h"

#include <cstdint>
#include <string_view>

/** The numeric parameter ids a CLAP host stores in its projects and automation.

    Each is worked out from the parameter's string identifier (32-bit FNV-1a), not from its place
    in the list, so reordering, adding or removing a parameter in a later version leaves every
    saved id pointing where it did. The checks below keep them distinct and clear of CLAP's
    invalid id.
*/
namespace ClapParameterIds
{
    constexpr uint32_t kInvalid = 0xffffffffu;

    constexpr uint32_t idOf (std::string_view stringId) noexcept
    {
        uint32_t hash = 2166136261u;

        for (const auto c : stringId)
        {
            hash ^= static_cast<uint8_t> (c);
            hash *= 16777619u;
        }

        return hash;
    }

    /** The index in ParameterModel::parameters of the parameter with this id, or -1. */
    constexpr int indexOf (uint32_t id) noexcept
    {
        for (size_t i = 0; i < ParameterModel::parameters.size(); ++i)
            if (idOf (ParameterModel::parameters[i].id) == id)
                return static_cast<int> (i);

        return -1;
    }

    namespace Detail
    {
        constexpr bool allDistinctAndValid() noexcept
        {
            const auto& params = ParameterModel::parameters;

            for (size_t i = 0; i < params.size(); ++i)
            {
                if (idOf (params[i].id) == kInvalid)
                    return false;

                for (size_t k = i + 1; k < params.size(); ++k)
                    if (idOf (params[i].id) == idOf (params[k].id))
                        return false;
            }

            return true;
        }
    } // namespace Detail

    static_assert (Detail::allDistinctAndValid(), "two parameters share a CLAP id; give one a new string id");
} // namespace ClapParameterIds
