#pragma once

#include <QMetaType>
#include <QtGlobal>

#include <array>

// One decoded receiver frame, as the acquisition cycle fills it.
struct plateRawData_t
{
    qint64 timestamp;
    std::array<float, 6> values;
    quint8 statusCode;
    quint8 auxCode;
    quint16 signalA;
    quint16 signalB;
    quint8 activeA = 1;
    quint8 activeB = 1;
    qint32 serialNumber;
};

// The record handed on to the game: the raw record with every field as a float.
struct plateCalibratedData_t
{
    qint64 timestamp;
    std::array<float, 6> values;
    float statusCode;
    float auxCode;
    float signalA;
    float signalB;
    float activeA = 1.0f;
    float activeB = 1.0f;
    float spare = 0.0f;
    float serialNumber = 0.0f;
};

Q_DECLARE_METATYPE(plateRawData_t)
Q_DECLARE_METATYPE(plateCalibratedData_t)
