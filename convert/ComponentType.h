#pragma once
// The component of a complex sample type, for the converters that split or write a
// complex layer's parts.

// The real component type of a complex type (0 for any other code).
int ComplexComponentType(int complexType);
