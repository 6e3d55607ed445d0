\set id random(1, :konsumens)
INSERT INTO "transaksis" ("id_konsumen", "no_kontrak", "otr", "admin_fee", "jml_cicilan", "jml_bunga", "nama_aset", "created_date", "updated_date") VALUES (:id, :no_kontrak, :otr, :admin_fee, :jml_cicilan, :jml_bunga, :nama_aset, :now, :now) RETURNING "id";
