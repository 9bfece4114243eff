/*
 * Streams the navigator's state record as eight int32 values in a fixed order. The two frame
 * identities pass through int32 casts bit for bit. Read checks the convention and the step
 * exponent only after all 32 bytes are consumed, and throws before returning any state.
 */
#include "viewer3d/navigator/NavigatorState.h"

std::int32_t TSNavigatorState::Write(TSObjectsStream* Stream) const
{
    // Master and Slave are cast to int32 here and cast back to uint32 in Read.
    const std::int32_t values[8] = {static_cast<std::int32_t>(Master),
                                    static_cast<std::int32_t>(Slave),
                                    Convention,
                                    StepExponent,
                                    Flags,
                                    Order,
                                    Left,
                                    Top};
    // Size is 32 bytes: eight values of 4 bytes each.
    Stream->Write(values, Size);
    return Size;
}

TSNavigatorState TSNavigatorState::Read(TSObjectsStream* Stream, const TObject* Owner)
{
    std::int32_t values[8] = {};
    Stream->Read(values, Size);
    TSNavigatorState state;
    state.Master = static_cast<std::uint32_t>(values[0]);
    state.Slave = static_cast<std::uint32_t>(values[1]);
    state.Convention = values[2];
    state.StepExponent = values[3];
    state.Flags = values[4];
    state.Order = values[5];
    state.Left = values[6];
    state.Top = values[7];
    // The bytes are read before the check, so after a throw the stream already stands past the
    // record.
    if (state.Convention < 1 || state.Convention > 3 || state.StepExponent < 0 || state.StepExponent > 6)
        throw EStreamError(ObjectErrorText(Owner, sCantLoad, sInvalidValue));
    return state;
}
