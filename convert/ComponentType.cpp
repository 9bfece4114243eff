/*
 * Maps each complex sample type code to the type of one of its components, and every other code to
 * 0.
 */
#include "ComponentType.h"

#include "layer/DataTypes.h"

int ComplexComponentType(int complexType)
{
    switch (complexType) {
    case CFLOAT32: return FLOAT32;
    case CFLOAT64: return FLOAT64;
    case CUINT8: return UINT8;
    case CSINT8: return SINT8;
    case CUINT16: return UINT16;
    case CSINT16: return SINT16;
    case CUINT32: return UINT32;
    case CSINT32: return SINT32;
    default: return 0;
    }
}
