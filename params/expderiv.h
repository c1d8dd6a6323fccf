#pragma once
// Symbolic derivatives of expression trees.
#include "params/exptree.h"

// A new tree: the derivative of tree with respect to variable k (0-based);
// none when it would have more than kExpMaxDerivativeNodes nodes.
// A derivative locks exactly what its value locks: comparison factors of
// functions whose values lock are ordinary comparison nodes; conditions of
// functions whose values choose afresh every time (smin, smax, sabs, the
// side of a in sign(a, b)) are kExpStep nodes, which never lock.
BinaryTree* DifferentiateBinaryTree(const BinaryTree* tree, int k, BinaryTree* parent, int quiet);
BinaryTree* GetFunctionDerivative(const BinaryTree* node, int k, BinaryTree* parent, int quiet);
// u'/sqrt(1 - u^2) for asin and acos, u'/sqrt(u^2 - (-1)) for asinh,
// u'/sqrt(u^2 - 1) for acosh.
BinaryTree* GetAsinDerivative(BinaryTree* parent, const BinaryTree* node, int k, int quiet);

// Differentiates and simplifies; none when the result would be deeper than
// a derivative tree may be (reported unless quiet is 2). *ok becomes 0
// after a domain error of the simplification.
BinaryTree* BuildDerivativeTree(const BinaryTree* tree, int k, int quiet, int* ok);
