#pragma once
// The library's launchers, called by the shell and by the viewers' hosts.

class QWidget;

class ExternFunction final {
public:
    // "Import / Export" with every format of the list, owned by parent.
    void LaunchImport(QWidget* parent);
    // The same with the short list (no CEOS kinds); the shell passes no parent.
    void LaunchImportShort(QWidget* parent);
    // "Operations with complex files" and "Change data type", modeless, without parent.
    void LaunchComplex();
    void LaunchTypeChange();
};
