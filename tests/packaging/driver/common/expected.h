// What the kernel below must leave in its buffer; reached from main.cu as "../common/expected.h".
#pragma once
constexpr float driver_expected(int k) {
    return 2.0f * static_cast<float>(k) + 1.0f;
}
