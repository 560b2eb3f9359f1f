#pragma once

namespace korvo::plugin::ui {

// A row of a table that holds both editions' values of a field: the main edition's, then the second's.
class EditionRow {
public:
    explicit EditionRow(bool second) : second_(second) {}

    template <typename Field, typename Main, typename Other>
    void operator()(Field& field, const Main& main, const Other& other) const {
        if (second_) {
            field = other;
        } else {
            field = main;
        }
    }

private:
    bool second_;
};

}  // namespace korvo::plugin::ui
