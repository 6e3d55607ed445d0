\set id random(1, :konsumens)
Select transaksis.*,konsumens.*,transaksis.id_konsumen as konsumen_id, transaksis.id as Id_transaksi FROM konsumens join transaksis on transaksis.id_konsumen = konsumens.id where konsumens.id = :id;
